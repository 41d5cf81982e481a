"""Debian's tinyproxy as a test peer: an HTTP proxy on 127.0.0.1 with its own
configuration in a fresh temporary folder (removed when it ends). Prints the
proxy's port as the first line of stdout once the proxy accepts connections,
then passes on tinyproxy's later log lines ("... CONNECT host:port HTTP/1.1" for
each tunnel asked for). With a user and password the proxy answers 407 to
every request that does not bring them. Ends with tinyproxy on SIGTERM or
when its stdin closes.

Usage: tinyproxy_peer.py [USER PASSWORD]
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading


def free_port():
    # tinyproxy takes its port from its configuration only, so the peer picks
    # one that nothing listens on now.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    folder = tempfile.TemporaryDirectory(prefix="halvern-tinyproxy-")
    port = free_port()
    config = os.path.join(folder.name, "tinyproxy.conf")
    with open(config, "w") as out:
        out.write(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                  "LogLevel Info\nAllow 127.0.0.1\n")
        if len(sys.argv) == 3:
            out.write(f"BasicAuth {sys.argv[1]} {sys.argv[2]}\n")
    proxy = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", config],
                             stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)

    def stop(*_):
        proxy.terminate()

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()
    announced = False
    for line in proxy.stdout:
        if announced:
            print(line.rstrip("\n"), flush=True)
        elif "Accepting connections" in line:
            print(port, flush=True)
            announced = True
    proxy.wait()
    folder.cleanup()


if __name__ == "__main__":
    main()
