"""A WebSocket server for the client's tests and benchmark, built on the
`websockets` library. Binds 127.0.0.1 port 0 and prints its port as the first
line of stdout. The request path picks the behaviour:

  /echo          sends every message back
  /send?<text>   sends <text> once connected, then echoes
  /echo-fragmented?<size>
                 sends every message back in fragments of <size> bytes
  /ping?<text>   pings with payload <text> (may be empty); once the matching
                 pong is back, sends "pong received", then echoes
  /pong          sends an unsolicited pong with payload "pq", then echoes
  /fragments     sends "fragmented" as one message in three fragments, with a
                 ping "mid" between the first two, then echoes
  /close[?<code>] starts the closing handshake (with status <code>, 1000 when
                 not given); prints "client close <code>" (or "client close
                 none") once the client's close frame came
  /abort         closes the TCP connection without a close frame
  /headers       sends the request line and header lines it received,
                 joined by CR LF

Usage: websocket_peer.py [--tls CERT KEY]
"""

import asyncio
import ssl
import sys
import urllib.parse

import websockets


async def echo(ws):
    async for message in ws:
        await ws.send(message)


def pieces(data, size):
    for start in range(0, len(data), size):
        yield data[start:start + size]


async def echo_fragmented(ws, size):
    async for message in ws:
        await ws.send(pieces(message, size))


async def send_fragments(ws):
    async def fragments():
        yield "frag"
        await ws.ping(b"mid")
        yield "ment"
        yield "ed"
    await ws.send(fragments())


async def handler(ws, path):
    route, _, query = path.partition("?")
    if route == "/echo-fragmented":
        try:
            await echo_fragmented(ws, int(query))
        except websockets.ConnectionClosed:
            pass
        return
    if route == "/fragments":
        await send_fragments(ws)
    elif route == "/send":
        await ws.send(urllib.parse.unquote(query))
    elif route == "/ping":
        waiter = await ws.ping(urllib.parse.unquote(query).encode())
        await waiter
        await ws.send("pong received")
    elif route == "/pong":
        await ws.pong(b"pq")
    elif route == "/close":
        await ws.close(code=int(query) if query else 1000)
        code = ws.close_rcvd.code if ws.close_rcvd else "none"
        print(f"client close {code}", flush=True)
        return
    elif route == "/abort":
        ws.transport.close()
        return
    elif route == "/headers":
        lines = [f"GET {path} HTTP/1.1"]
        lines += [f"{name}: {value}" for name, value in ws.request_headers.raw_items()]
        await ws.send("\r\n".join(lines))
    try:
        await echo(ws)
    except websockets.ConnectionClosed:
        pass


async def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None,
                                compression=None, ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
