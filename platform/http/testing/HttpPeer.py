"""A small HTTP/1.1 device for the HTTP client's tests.

Binds 127.0.0.1 on a free port, prints the port number as its first line and
serves until it is killed. Routes:
  GET  /status/<code>/<body>  answers <code> with <body>; 301 and 302 carry a Location
  GET  /bytes                 200 with the body bytes E7 E3 00 FF
  GET  /slow/<seconds>        waits, then 200 "late"
  GET  /drop                  announces 100 bytes, sends 10 and closes
  GET  /hang                  prints "HANG" on its standard output and never answers
  GET  /sized/<n>             200 with <n> bytes and their Content-Length
  GET  /chunked/<n>           200 with <n> bytes sent in chunks
  GET  /headers, POST /headers  200 with the request's header lines
  POST /echo                  200 with the request body
  GET  /seen, POST /seen      200 with what arrived: the method on a line, the
                              header lines, an empty line, the request body
  GET  /address               200 with the address the peer listens on
  GET  /basic/<rest>, /digest/<rest>  behind HTTP authentication (Basic or
                              Digest with MD5) for USER and PASSWORD: 200 with
                              "<scheme> <rest>", or 401 and a challenge
  POST /basic/<rest>, /digest/<rest>  the same, answering with the request body
  GET  /basic/moved/<port>    once authenticated, 302 to http://localhost:<port>/
  GET  anything else          200 with the request target as sent
"""

import base64
import hashlib
import re
import secrets
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


USER = "admin"
PASSWORD = "p@ss:w0rd"
REALM = "halvern-test"
NONCE = secrets.token_hex(16)


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_fields(header):
    return {k: quoted or bare for k, quoted, bare in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header)}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, code, body, extra_headers=()):
        self.send_response(code)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def request_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def header_lines(self):
        return "".join(f"{k}: {v}\n" for k, v in self.headers.items()).encode("latin-1")

    def basic_ok(self):
        expected = base64.b64encode(f"{USER}:{PASSWORD}".encode("latin-1")).decode()
        return self.headers.get("Authorization", "") == "Basic " + expected

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        f = digest_fields(header[len("Digest "):])
        if f.get("username") != USER or f.get("realm") != REALM or f.get("nonce") != NONCE:
            return False
        if f.get("uri") != self.path or f.get("qop") != "auth":
            return False
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{f['uri']}")
        expected = md5(f"{ha1}:{NONCE}:{f.get('nc')}:{f.get('cnonce')}:auth:{ha2}")
        return f.get("response") == expected

    # Answers a request under /basic/ or /digest/ and returns True, or returns
    # False for any other path.
    def authenticated(self, body):
        parts = self.path.split("/")
        scheme = parts[1]
        if scheme not in ("basic", "digest"):
            return False
        if not (self.basic_ok() if scheme == "basic" else self.digest_ok()):
            challenge = (f'Basic realm="{REALM}"' if scheme == "basic" else
                         f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", algorithm=MD5')
            self.answer(401, b"who are you", [("WWW-Authenticate", challenge)])
        elif parts[2] == "moved":
            self.answer(302, b"moved", [("Location", f"http://localhost:{parts[3]}/")])
        else:
            self.answer(200, body if body is not None else f"{scheme} {'/'.join(parts[2:])}".encode())
        return True

    def do_GET(self):
        parts = self.path.split("/")
        if self.authenticated(None):
            pass
        elif parts[1] == "status" and len(parts) >= 4:
            code = int(parts[2])
            extra = [("Location", "/status/200/followed")] if code in (301, 302) else []
            self.answer(code, "/".join(parts[3:]).encode("latin-1"), extra)
        elif self.path == "/bytes":
            self.answer(200, b"\xe7\xe3\x00\xff")
        elif parts[1] == "slow":
            time.sleep(float(parts[2]))
            self.answer(200, b"late")
        elif self.path == "/hang":
            print("HANG", flush=True)
            time.sleep(3600)
        elif self.path == "/drop":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif parts[1] == "sized":
            self.answer(200, b"y" * int(parts[2]))
        elif parts[1] == "chunked":
            self.send_chunked(int(parts[2]))
        elif self.path == "/headers":
            self.answer(200, self.header_lines())
        elif self.path == "/seen":
            self.answer(200, self.seen(b""))
        elif self.path == "/address":
            self.answer(200, self.server.server_address[0].encode("latin-1"))
        else:
            self.answer(200, self.path.encode("latin-1"))

    def seen(self, body):
        return self.command.encode("latin-1") + b"\n" + self.header_lines() + b"\n" + body

    def send_chunked(self, total):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * 16384
        while total > 0:
            part = chunk[: min(total, len(chunk))]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            total -= len(part)
        self.wfile.write(b"0\r\n\r\n")

    def do_POST(self):
        body = self.request_body()
        if self.authenticated(body):
            pass
        elif self.path == "/echo":
            self.answer(200, body)
        elif self.path == "/headers":
            self.answer(200, self.header_lines())
        elif self.path == "/seen":
            self.answer(200, self.seen(body))
        else:
            self.answer(404, b"no such route")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # One peer stands in for many devices asked at once (the check asks 50 at
    # a time); the default backlog of 5 drops their connections on a busy
    # machine, and the kernel retries them only after a second or more.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that hangs up early (time limit, body cap) is part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = Server((host, port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
