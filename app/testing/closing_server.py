"""A central server that keeps talking after the bridge has said goodbye.

A real server may send a request just before it sees the bridge's close
frame; this one does so on purpose, and reports what the bridge sends after
its close frame, which must be nothing but the end of the connection.

Binds 127.0.0.1 port 0 and prints its port alone first; serves one bridge
connection at a time and reports on stdout, one line each:
  OPEN <request path>      a bridge connected (the handshake is answered)
  REPLY <text>             a text message from the bridge
  CLOSE <status>           the bridge's close frame ("none" without a status)
  AFTER <opcode> <hex>     any frame the bridge sent after its close frame
  EOF                      the bridge ended the TCP connection
and takes commands on stdin, one line each:
  SEND <text>              sends <text> as a text frame to the open connection
  ONCLOSE <text>           when the bridge's close frame arrives, sends <text>
                           as a text frame at once; the close frame itself is
                           never answered, so the bridge ends the connection
                           after its own pause

Usage: closing_server.py
"""

import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "websocket", "testing"))
from raw_peer import accept_for, answer, read_client_frame, read_request  # noqa: E402

current = None
on_close = None
lock = threading.Lock()


def say(line):
    print(line, flush=True)


def text_frame(text):
    data = text.encode("utf-8")
    if len(data) < 126:
        header = bytes([0x81, len(data)])
    elif len(data) < 65536:
        header = bytes([0x81, 126]) + len(data).to_bytes(2, "big")
    else:
        header = bytes([0x81, 127]) + len(data).to_bytes(8, "big")
    return header + data


def serve(conn):
    global current
    path, query, key = read_request(conn)
    if path is None:
        return
    conn.sendall(answer(accept_for(key)))
    with lock:
        current = conn
    say("OPEN " + path + ("?" + query if query else ""))
    closed = False
    while True:
        frame = read_client_frame(conn)
        if frame is None:
            break
        opcode, payload = frame
        if closed:
            say("AFTER %d %s" % (opcode, payload.hex()))
        elif opcode == 0x1:
            say("REPLY " + payload.decode("utf-8", "backslashreplace"))
        elif opcode == 0x8:
            closed = True
            with lock:
                late = on_close
            if late is not None:
                conn.sendall(text_frame(late))
            say("CLOSE " + (str(int.from_bytes(payload[:2], "big")) if len(payload) >= 2 else "none"))
    with lock:
        current = None
    conn.close()
    say("EOF")


def accept_connections(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    global on_close
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say(str(listener.getsockname()[1]))
    threading.Thread(target=accept_connections, args=(listener,), daemon=True).start()
    for line in sys.stdin:
        verb, _, argument = line.rstrip("\n").partition(" ")
        with lock:
            if verb == "ONCLOSE":
                on_close = argument
            elif verb == "SEND" and current is not None:
                current.sendall(text_frame(argument))


if __name__ == "__main__":
    main()
