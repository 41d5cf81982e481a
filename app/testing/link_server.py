"""The central server as the bridge's link tests see it, built on
`websockets`: what arrives with each connection, on stdout, one line each.
Binds 127.0.0.1 port 0 and prints its port alone first; then:
  HELLO                  a TLS client hello arrived (with --tls), also for a
                         handshake that the client goes on to refuse
  OPEN <request path>    a WebSocket handshake arrived
  AUTHORIZATION <value>  its Authorization header, "-" when it had none
  DEVICES <hex>,<hex>... each name of the "devices" query parameter, split at
                         its literal commas and percent-decoded, as hex of
                         its bytes
Connections stay open until the client closes them.

Usage: link_server.py [--tls CERT KEY]
"""

import asyncio
import ssl
import sys
import urllib.parse

import websockets


def say(line):
    print(line, flush=True)


def device_names(path):
    query = urllib.parse.urlsplit(path).query
    for parameter in query.split("&"):
        if parameter.startswith("devices="):
            names = parameter[len("devices="):].split(",")
            return [urllib.parse.unquote_to_bytes(name).hex() for name in names]
    return []


async def serve(ws, path):
    say("OPEN " + path)
    say("AUTHORIZATION " + ws.request_headers.get("Authorization", "-"))
    say("DEVICES " + ",".join(device_names(path)))
    try:
        await ws.wait_closed()
    except websockets.ConnectionClosed:
        pass


async def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        context.sni_callback = lambda *_: say("HELLO")
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, ping_interval=None) as server:
        say(str(server.sockets[0].getsockname()[1]))
        await asyncio.Future()


asyncio.run(main())
