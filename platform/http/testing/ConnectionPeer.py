"""A device that shows its connections, for the HTTPS and keep-alive tests.

  ConnectionPeer.py [--tls PEM] [--tls10] [--idle-close SECONDS]

Binds 127.0.0.1 on a free port and prints the port as its first line. Then
prints, in the order they happen:
  ACCEPT              a TCP connection was accepted
  HANDSHAKE FAILED    its TLS handshake failed (--tls)
  CLOSED              a connection whose handshake passed (or plain) ended
  REQUEST <m> <path>  a request line arrived (after its headers)
  IDLE CLOSED         it closed a connection idle for --idle-close seconds
Every connection is HTTP/1.1 and kept open after an answer unless the route
says otherwise. With --tls it speaks TLS with the certificate and key in PEM
(TLS 1.0 only with --tls10). Routes:
  GET  /close        200 "closing" with "Connection: close", then closes
  GET  /http10       an HTTP/1.0 answer without keep-alive, then closes
  GET  /basic        401 with a Basic challenge, 200 "welcome" with credentials
  GET  /headers      200 with the request's header names, one a line
  POST /swallow      reads the body, then closes without answering
  GET  /kept-drop    on a connection that served a request before: closes
                     without answering; on a fresh one 200 "ok /kept-drop"
  POST anything      200 with the body
  GET  anything      200 "ok <path>"
"""

import argparse
import warnings
import select
import socket
import ssl
import sys
import threading

lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def read_request(stream):
    line = stream.readline()
    if not line:
        return None
    method, path, _ = line.decode("latin-1").split(" ", 2)
    headers = []
    while True:
        h = stream.readline()
        if h in (b"\r\n", b"\n", b""):
            break
        name, value = h.decode("latin-1").split(":", 1)
        headers.append((name.strip(), value.strip()))
    length = sum(int(v) for n, v in headers if n.lower() == "content-length")
    body = stream.read(length) if length else b""
    return method, path, headers, body


def answer(conn, code, body, extra=""):
    reason = {200: "OK", 401: "Unauthorized"}[code]
    conn.sendall(("HTTP/1.1 %d %s\r\nContent-Length: %d\r\n%s\r\n" % (code, reason, len(body), extra))
                 .encode() + body)


def serve(conn, idle_close):
    stream = conn.makefile("rb")
    served = 0
    while True:
        if idle_close is not None:
            ready, _, _ = select.select([conn], [], [], idle_close)
            pending = isinstance(conn, ssl.SSLSocket) and conn.pending()
            if not ready and not pending:
                conn.close()
                say("IDLE CLOSED")
                return
        request = read_request(stream)
        if request is None:
            return
        method, path, headers, body = request
        say("REQUEST %s %s" % (method, path))
        served += 1
        if path == "/kept-drop" and served > 1:
            conn.close()
            return
        if method == "POST" and path == "/swallow":
            conn.close()
            return
        if path == "/close":
            answer(conn, 200, b"closing", "Connection: close\r\n")
            conn.close()
            return
        if path == "/http10":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nold ok")
            conn.close()
            return
        if path == "/basic":
            if any(n.lower() == "authorization" for n, _ in headers):
                answer(conn, 200, b"welcome")
            else:
                answer(conn, 401, b"who?", 'WWW-Authenticate: Basic realm="peer"\r\n')
            continue
        if path == "/headers":
            answer(conn, 200, "".join(n + "\n" for n, _ in headers).encode())
            continue
        answer(conn, 200, body if method == "POST" else ("ok " + path).encode())


def handle(raw, context, idle_close):
    try:
        conn = raw
        if context is not None:
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                say("HANDSHAKE FAILED")
                return
        try:
            serve(conn, idle_close)
        except (OSError, ValueError):
            pass
        say("CLOSED")
    finally:
        try:
            raw.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls")
    parser.add_argument("--tls10", action="store_true")
    parser.add_argument("--idle-close", type=float)
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls)
        if args.tls10:
            warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is the point here
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        say("ACCEPT")
        threading.Thread(target=handle, args=(raw, context, args.idle_close), daemon=True).start()


if __name__ == "__main__":
    main()
