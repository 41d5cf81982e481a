"""A scripted TCP peer for the client's tests: answers the WebSocket
handshake with bytes no library server would send. Binds 127.0.0.1 port 0
and prints its port as the first line of stdout. The request path picks the
script:

  /ok            a valid answer, and a text frame "first" in the same write
  /no-accept     a valid answer without Sec-WebSocket-Accept
  /quiet         a valid answer, then nothing
  /endless       a 101 status line, then header lines without end
  /http10        status line HTTP/1.0 101
  /forbidden     HTTP/1.1 403 Forbidden
  /keep-alive    Connection: Upgrade, keep-alive
  /wrong-accept  a wrong Sec-WebSocket-Accept value
  /empty-answer  an empty line only
  /mid-handshake the status line, then the connection closes
  /never         reads the request and never answers
  /close-open    a close frame, connection kept open; prints
                 "client close <hex>" for the client's frame and "eof"
  /masked        a masked text frame            } then, like /silent, prints
  /reserved      a text frame with RSV1 set     } what the client sends
  /long-ping     a ping of 126 bytes            }
  /text          a text frame "first"           }
  /silent        nothing after the answer, and no answer to anything; prints
                 "client ping <hex payload>" for each ping, "client close
                 <status>" (or "client close none") and "eof"
  /script?<hex>  a valid answer followed by the bytes <hex> spells, then like
                 /silent, but the close line also carries the client's
                 reason: "client close <status> <reason>"
  /deaf          a valid answer, then never reads again: a server that
                 stopped reading
"""

import base64
import hashlib
import socket
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_for(key):
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


def answer(accept, status=b"HTTP/1.1 101 Switching Protocols", connection=b"Upgrade"):
    lines = [status, b"Upgrade: websocket", b"Connection: " + connection]
    if accept is not None:
        lines.append(b"Sec-WebSocket-Accept: " + accept)
    return b"\r\n".join(lines) + b"\r\n\r\n"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None, None
        data += chunk
    lines = data.split(b"\r\n")
    path, _, query = lines[0].split(b" ")[1].decode().partition("?")
    key = b""
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    return path, query, key


def wait_for_eof(conn):
    while conn.recv(4096):
        pass


def receive(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_client_frame(conn):
    """One masked client frame as (opcode, payload); None at the end."""
    header = receive(conn, 2)
    if header is None:
        return None
    length = header[1] & 0x7F
    if length >= 126:
        extended = receive(conn, 2 if length == 126 else 8)
        if extended is None:
            return None
        length = int.from_bytes(extended, "big")
    key = receive(conn, 4)
    payload = receive(conn, length) if length else b""
    if key is None or payload is None:
        return None
    return header[0] & 0x0F, bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def report_client_frames(conn, with_reason=False):
    """Prints the pings and the close the client sends, then "eof"."""
    while True:
        frame = read_client_frame(conn)
        if frame is None:
            break
        opcode, payload = frame
        if opcode == 0x9:
            print("client ping " + payload.hex(), flush=True)
        elif opcode == 0x8:
            status = str(int.from_bytes(payload[:2], "big")) if len(payload) >= 2 else "none"
            reason = payload[2:].decode("utf-8", "backslashreplace")
            if with_reason and reason:
                status += " " + reason
            print("client close " + status, flush=True)
    wait_for_eof(conn)
    print("eof", flush=True)


def serve(conn):
    with conn:
        path, query, key = read_request(conn)
        if path is None:
            return
        good = accept_for(key)
        scripts = {
            "/ok": answer(good) + b"\x81\x05first",
            "/no-accept": answer(None),
            "/quiet": answer(good),
            "/http10": answer(good, status=b"HTTP/1.0 101 Switching Protocols"),
            "/forbidden": b"HTTP/1.1 403 Forbidden\r\n\r\n",
            "/keep-alive": answer(good, connection=b"Upgrade, keep-alive"),
            "/wrong-accept": answer(b"AAAAAAAAAAAAAAAAAAAAAAAAAAA="),
            "/empty-answer": b"\r\n",
            "/mid-handshake": b"HTTP/1.1 101 Switching Protocols\r\n",
        }
        violations = {
            "/masked": b"\x81\x82\x01\x02\x03\x04",
            "/reserved": b"\xc1\x01x",
            "/long-ping": b"\x89\x7e\x00\x7e" + b"p" * 126,
            "/text": b"\x81\x05first",
            "/silent": b"",
        }
        if path in violations:
            conn.sendall(answer(good) + violations[path])
            report_client_frames(conn)
        elif path == "/script":
            conn.sendall(answer(good) + bytes.fromhex(query))
            report_client_frames(conn, with_reason=True)
        elif path == "/deaf":
            conn.sendall(answer(good))
            threading.Event().wait()
        elif path == "/never":
            wait_for_eof(conn)
        elif path == "/endless":
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\n")
            try:
                while True:
                    conn.sendall(b"X-Pad: " + b"x" * 1000 + b"\r\n")
            except OSError:
                pass
        elif path == "/close-open":
            conn.sendall(answer(good) + b"\x88\x02\x03\xe8")
            frame = b""
            while len(frame) < 6:
                chunk = conn.recv(6 - len(frame))
                if not chunk:
                    break
                frame += chunk
            print("client close " + frame[:2].hex(), flush=True)
            wait_for_eof(conn)
            print("eof", flush=True)
        elif path in scripts:
            conn.sendall(scripts[path])
            if path != "/mid-handshake":
                wait_for_eof(conn)


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
