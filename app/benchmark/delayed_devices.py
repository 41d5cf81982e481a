#!/usr/bin/python3
"""Devices that answer after a fixed delay, for the relay benchmark.

Starts <count> HTTP/1.1 servers on free loopback ports, each serving every
request on a thread of its own: it waits <delay-ms>, then answers 200 with
the body "ok". Prints the ports on one line, separated by blanks, and serves
until it is killed.

Usage: delayed_devices.py <count> <delay-ms>
"""

import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def handler_for(delay):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def do_GET(self):
            time.sleep(delay)
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    count, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000.0
    servers = [Server(("127.0.0.1", 0), handler_for(delay)) for _ in range(count)]
    print(" ".join(str(server.server_address[1]) for server in servers), flush=True)
    threads = [threading.Thread(target=server.serve_forever, daemon=True) for server in servers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    sys.exit(main())
