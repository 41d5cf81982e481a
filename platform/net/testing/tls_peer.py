"""A TLS echo peer for the transport's tests, on Python's ssl module. Binds
127.0.0.1 port 0 and prints its port as the first line of stdout. Each
connection that completes the handshake gets back every byte it sends (with
--mute: is held open and never read from); a failed handshake is printed as
"handshake failed" and the peer goes on. --only 1.2 or --only 1.3 limits the
peer to that one TLS version; each handshake prints the version it agreed on
("agreed on TLSv1.3"). An echoed connection that the client ends with
close_notify prints "close_notify" and is answered with the peer's own; one
that ends without prints "ended without close_notify".

Usage: tls_peer.py CERT KEY [--mute] [--only 1.2|1.3]
"""

import socket
import ssl
import sys
import threading

VERSIONS = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}


def serve(conn):
    with conn:
        while True:
            try:
                data = conn.recv(65536)
            except OSError:  # ssl.SSLEOFError among them
                print("ended without close_notify", flush=True)
                return
            if not data:
                print("close_notify", flush=True)
                try:
                    conn.unwrap()
                except OSError:
                    pass
                return
            conn.sendall(data)


def main():
    options = sys.argv[3:]
    mute = "--mute" in options
    held = []  # muted connections, kept open
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    # An end without close_notify must show as one, not as an orderly end.
    context.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    if "--only" in options:
        version = VERSIONS[options[options.index("--only") + 1]]
        context.minimum_version = context.maximum_version = version
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
        except (ssl.SSLError, OSError):
            print("handshake failed", flush=True)
            raw.close()
            continue
        print("agreed on " + conn.version(), flush=True)
        if mute:
            held.append(conn)
        else:
            threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
