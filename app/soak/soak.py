#!/usr/bin/python3
"""Soak test of HalvernClient: many relayed requests with server restarts.

Runs the headless bridge (a copy beside its own ini) against nginx as the
device and a `websockets` server on 127.0.0.1:7001, relays --requests
requests one after another, and every --restart-every requests kills the
server's side of the connection while a request is in flight and starts the
server again; the bridge must reconnect by itself. Reports requests
answered and lost (only those in flight at a restart may be), and the
bridge's open file descriptors, threads and resident memory at start and
end.

Usage: soak.py --binary build/default/app/HalvernClient [--requests 50000]
"""

import argparse
import asyncio
import json
import os
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "benchmark"))
from relay_benchmark import (  # noqa: E402  (the shared peers of the benchmark)
    BODY_SIZE, DEVICE_NAME, SERVER_PORT, TARGET, BenchmarkError, bridge, memory_kib,
    nginx_device, port_taken, say)

REPLY_TIMEOUT = 10.0
RECONNECT_TIMEOUT = 30.0  # the bridge's retry waits 5 s after a failed attempt


def resources(pid):
    rss, _ = memory_kib(pid)
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task")),
            "rss_kib": rss}


class Server:
    """One connection at a time from the bridge; restartable."""

    def __init__(self):
        self.connections = asyncio.Queue()
        self.server = None

    async def start(self):
        async def handler(websocket, path):
            await self.connections.put(websocket)
            await websocket.wait_closed()
        self.server = await websockets.serve(handler, "127.0.0.1", SERVER_PORT,
                                             ping_interval=None, max_size=None)

    async def stop(self):
        self.server.close()
        await self.server.wait_closed()

    async def next_connection(self):
        try:
            return await asyncio.wait_for(self.connections.get(), RECONNECT_TIMEOUT)
        except asyncio.TimeoutError:
            raise BenchmarkError(f"the bridge did not reconnect within {RECONNECT_TIMEOUT:.0f} s")


def request(number):
    return json.dumps({"requestId": str(number), "deviceId": DEVICE_NAME, "targetUrl": TARGET})


async def soak(args, process, body_text):
    server = Server()
    await server.start()
    websocket = await server.next_connection()
    await asyncio.sleep(1.0)
    start = resources(process.pid)
    answered = lost = 0
    for number in range(args.requests):
        await websocket.send(request(number))
        if (number + 1) % args.restart_every == 0 and number + 1 < args.requests:
            websocket.transport.abort()  # the request just sent is in flight
            lost += 1
            await server.stop()
            await server.start()
            websocket = await server.next_connection()
            continue
        reply = await asyncio.wait_for(websocket.recv(), REPLY_TIMEOUT)
        if reply != str(number).rjust(10) + "200" + body_text:
            raise BenchmarkError(f"wrong reply to request {number}: {reply[:40]!r}")
        answered += 1
    await asyncio.sleep(1.0)
    end = resources(process.pid)
    await server.stop()
    return answered, lost, start, end


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--requests", type=int, default=50000)
    parser.add_argument("--restart-every", type=int, default=5000)
    args = parser.parse_args()
    if port_taken(SERVER_PORT):
        say(f"SKIPPED: port {SERVER_PORT} is taken by another program")
        return 0
    body = bytes(0x21 + (i * 7) % 94 for i in range(BODY_SIZE))
    started = time.monotonic()
    try:
        with nginx_device(body) as device_port, tempfile.TemporaryDirectory() as folder, \
                bridge(args.binary, device_port, True, folder) as process:
            answered, lost, start, end = asyncio.run(soak(args, process, body.decode("ascii")))
            exited = process.poll()
    except (BenchmarkError, asyncio.TimeoutError, websockets.ConnectionClosed) as error:
        say(f"soak test failed: {error!r}")
        return 1
    restarts = (args.requests - 1) // args.restart_every
    print(f"| Requests sent | {args.requests} (server restarted {restarts} times) |")
    print("|---|---|")
    print(f"| Answered | {answered} |")
    print(f"| Lost (in flight at a restart) | {lost} |")
    print(f"| Open file descriptors, start / end | {start['fds']} / {end['fds']} |")
    print(f"| Threads, start / end | {start['threads']} / {end['threads']} |")
    print(f"| Resident memory, start / end | {start['rss_kib'] / 1024:.1f} / "
          f"{end['rss_kib'] / 1024:.1f} MiB |")
    print(f"| Run time | {time.monotonic() - started:.0f} s |")
    healthy = (exited is None and answered + lost == args.requests and lost <= restarts
               and start["fds"] == end["fds"] and start["threads"] == end["threads"])
    print("soak test " + ("passed" if healthy else "FAILED"))
    return 0 if healthy else 1


if __name__ == "__main__":
    sys.exit(main())
