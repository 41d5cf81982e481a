"""An HTTP device whose answers the test releases, for the relay's tests.

Binds 127.0.0.1 on a free port and prints the port alone as its first line.
Then it reports on stdout, one line each:
  HELD <name>     a GET /hold/<name> arrived and waits for its release
  POSTED <target> a POST arrived (answered at once with 200 and the target)
and takes commands on stdin, one line each:
  RELEASE <name>  answers the held request(s) <name> (and later ones) with
                  200 and the body <name>
  RELEASE *       releases every held request, now and later
Every other GET is answered at once with 200 and the request target.
Requests are served on threads of their own, so several may be held at once.

Usage: held_device.py
"""

import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

released = set()
release_all = False
changed = threading.Condition()


def say(line):
    print(line, flush=True)


def is_released(name):
    return release_all or name in released


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/hold/"):
            name = self.path[len("/hold/"):]
            say("HELD " + name)
            with changed:
                changed.wait_for(lambda: is_released(name))
            self.answer(name.encode("latin-1"))
        else:
            self.answer(self.path.encode("latin-1"))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        say("POSTED " + self.path)
        self.answer(self.path.encode("latin-1"))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A bridge that gives up on a held request hangs up: part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def read_commands():
    global release_all
    for line in sys.stdin:
        verb, _, name = line.strip().partition(" ")
        if verb == "RELEASE":
            with changed:
                if name == "*":
                    release_all = True
                else:
                    released.add(name)
                changed.notify_all()


def main():
    server = Server(("127.0.0.1", 0), Handler)
    say(str(server.server_address[1]))
    threading.Thread(target=read_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
