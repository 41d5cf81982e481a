"""A central server for HalvernClient --check, built on `websockets`: binds
127.0.0.1 port 0, prints its port alone first, then one line per event:
  OPEN <request path>   a handshake that it accepts
  CLOSED <code>         the client closed that link, with its close code
  REFUSED <path>        a handshake it refused

Usage: check_server.py [--refuse STATUS]
  --refuse STATUS   answer every handshake with STATUS (401: Unauthorized)
"""

import asyncio
import http
import sys

import websockets


def say(line):
    print(line, flush=True)


REFUSE = int(sys.argv[2]) if len(sys.argv) == 3 and sys.argv[1] == "--refuse" else None


async def refuse(path, request_headers):
    if REFUSE is None:
        return None
    say("REFUSED " + path)
    return http.HTTPStatus(REFUSE), [("Content-Type", "text/plain")], b"no entry\n"


async def serve(ws, path):
    say("OPEN " + path)
    try:
        await ws.wait_closed()
    except websockets.ConnectionClosed:
        pass
    say("CLOSED " + str(ws.close_code))


async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, process_request=refuse,
                                ping_interval=None) as server:
        say(str(server.sockets[0].getsockname()[1]))
        await asyncio.Future()


asyncio.run(main())
