"""The central server as the bridge's tests see it, built on `websockets`.

Listens on 127.0.0.1:<port> (default 7001; 0 lets the system choose), prints
the port alone once it listens, then reports on stdout, one line each:
  OPEN <request path>      a bridge connected
  REPLY <hex of the bytes> a text message from the bridge
  CLOSED                   that connection ended
and takes commands on stdin, one line each:
  SEND <text>              sends <text> as a text message to the open connection
  DROP                     closes the open connection (close frame)
  ABORT                    drops the open connection's TCP connection
  REJECT                   answers every later handshake with 403: says REJECTING at
                           once, and REJECTED for each handshake refused
  ANSWER <kind>            answers every later handshake wrongly: "noaccept" with a 101
                           lacking Sec-WebSocket-Accept, "flood" with a 101 of 1000
                           header lines; says ANSWERING at once, REJECTED for each
  SLOW <seconds>           answers every later handshake that much later; says SLOWING
  RAW <hex>                writes these bytes as they are to the open connection
  PING                     pings the open connection: says PONG once the pong came
  MUTE                     stops reading the open connection: nothing it sends is
                           answered any more, pings included (a dead link)
  STUFFED <bytes>          once at least <bytes> that the muted connection sent lie
                           unread in this server's socket, says STUFFED
A message sent with no connection open is kept and sent on the next one.

Usage: bridge_server.py [port]
"""

import array
import asyncio
import fcntl
import http
import sys
import termios
import threading

import websockets

current = None
pending = []
rejecting = False
wrong_answer = None
delay = 0.0

UPGRADE = [("Upgrade", "websocket"), ("Connection", "Upgrade")]
WRONG_ANSWERS = {
    "noaccept": UPGRADE,
    "flood": UPGRADE + [("X-Pad-%d" % i, "x" * 40) for i in range(1000)],
}


def say(line):
    print(line, flush=True)


async def serve_bridge(ws, path):
    global current
    current = ws
    say("OPEN " + path)
    while pending:
        await ws.send(pending.pop(0))
    try:
        async for message in ws:
            data = message.encode("utf-8") if isinstance(message, str) else message
            say("REPLY " + data.hex())
    except websockets.ConnectionClosed:
        pass
    finally:
        if current is ws:
            current = None
        say("CLOSED")


async def refuse_when_rejecting(path, headers):
    if delay:
        await asyncio.sleep(delay)
    if rejecting:
        say("REJECTED")
        return (http.HTTPStatus.FORBIDDEN, [], b"not now\n")
    if wrong_answer:
        say("REJECTED")
        return (http.HTTPStatus.SWITCHING_PROTOCOLS, WRONG_ANSWERS[wrong_answer], b"")
    return None


async def command(line):
    global rejecting, wrong_answer, delay
    verb, _, argument = line.rstrip("\n").partition(" ")
    ws = current
    if verb == "REJECT":
        rejecting = True
        say("REJECTING")
    elif verb == "ANSWER":
        wrong_answer = argument
        say("ANSWERING")
    elif verb == "SLOW":
        delay = float(argument)
        say("SLOWING")
    elif verb == "SEND":
        if ws is None:
            pending.append(argument)
        else:
            await ws.send(argument)
    elif verb == "RAW" and ws is not None:
        ws.transport.write(bytes.fromhex(argument))
    elif verb == "MUTE" and ws is not None:
        ws.transport.pause_reading()
    elif verb == "STUFFED" and ws is not None:
        socket = ws.transport.get_extra_info("socket")
        while unread_bytes(socket) < int(argument):
            await asyncio.sleep(0.01)
        say("STUFFED")
    elif verb == "DROP" and ws is not None:
        await ws.close()
    elif verb == "ABORT" and ws is not None:
        ws.transport.abort()
    elif verb == "PING" and ws is not None:
        pong = await ws.ping(b"hi")
        asyncio.ensure_future(report_pong(pong))


def unread_bytes(socket):
    count = array.array("i", [0])
    fcntl.ioctl(socket.fileno(), termios.FIONREAD, count)
    return count[0]


async def report_pong(pong):
    await pong
    say("PONG")


def read_commands(loop, stopped):
    for line in sys.stdin:
        asyncio.run_coroutine_threadsafe(command(line), loop).result()
    loop.call_soon_threadsafe(stopped.set_result, None)


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 7001
    loop = asyncio.get_running_loop()
    stopped = loop.create_future()
    async with websockets.serve(
        serve_bridge, "127.0.0.1", port, ping_interval=None, process_request=refuse_when_rejecting
    ) as server:
        say(str(server.sockets[0].getsockname()[1]))
        threading.Thread(target=read_commands, args=(loop, stopped), daemon=True).start()
        await stopped


asyncio.run(main())
