#!/usr/bin/python3
"""A small HTTP device for the demo: a door controller on loopback.

Prints "PORT <n>" on its first line of output, then serves until killed.
  GET  /status        200, a short JSON status in UTF-8
  GET  /snapshot.txt  200, a Windows-1252 text (bytes 0xE7 0xE3: "ç", "ã")
  POST /door          200, echoes the body it received
  anything else       404 "nope"
"""
import http.server
import sys


class Device(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _answer(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/status":
            self._answer(200, b'{"door":"closed","battery":97}', "application/json")
        elif self.path == "/snapshot.txt":
            self._answer(200, b"port\xe3o fechado, a\xe7\xe3o ok", "text/plain; charset=windows-1252")
        else:
            self._answer(404, b"nope")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/door":
            self._answer(200, b"door command received: " + body)
        else:
            self._answer(404, b"nope")

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Device)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
