#!/usr/bin/python3
"""The demo's central server: a WebSocket server on 127.0.0.1:7001.

It waits for the bridge to connect, sends it a few request messages one after
another, prints each request and the reply frame it gets back, and exits. The
script is served once: a later connection only waits. With --stay it keeps
the connection open afterwards (for the window demo).
"""
import argparse
import asyncio
import json
import sys

import websockets

REQUESTS = [
    ("a GET", {"requestId": "1", "deviceId": "door1", "targetUrl": "/status", "content": ""}),
    ("a POST of 'open' (b3Blbg==)", {"requestId": "2", "deviceId": "door1", "targetUrl": "/door", "content": "b3Blbg=="}),
    ("a Windows-1252 body", {"requestId": "3", "deviceId": "DOOR1", "targetUrl": "snapshot.txt"}),
    ("a 404", {"requestId": "4", "deviceId": "door1", "targetUrl": "/missing", "content": ""}),
    ("an invalid target", {"requestId": "5", "deviceId": "door1", "targetUrl": 5}),
    ("an unknown device (404; the link stays)", {"requestId": "6", "deviceId": "nobody", "targetUrl": "/x"}),
]
REPLY_TIMEOUT = 5.0


def say(line):
    # One write per line, so that the bridge's own lines never split it.
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def show_reply(reply):
    request_id, status, body = reply[:10], reply[10:13], reply[13:]
    say(f"   reply: id [{request_id}] status {status} body {body!r}")


async def exchange(ws, label, message):
    text = json.dumps(message)
    say(f"-> {label}: {text}")
    await ws.send(text)
    try:
        show_reply(await asyncio.wait_for(ws.recv(), REPLY_TIMEOUT))
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        say("   no reply")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stay", action="store_true")
    args = parser.parse_args()
    done = asyncio.get_running_loop().create_future()
    served = False

    async def handler(ws, path=None):
        nonlocal served
        say(f"bridge connected: {ws.path}")
        if served:
            await ws.wait_closed()
            return
        served = True
        try:
            for label, message in REQUESTS:
                await exchange(ws, label, message)
            if args.stay:
                await ws.wait_closed()
        except websockets.ConnectionClosed:
            say("   the bridge closed the connection")
        finally:
            if not done.done():
                done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 7001):
        say("demo server listening on ws://127.0.0.1:7001")
        await done
        if args.stay:
            await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
