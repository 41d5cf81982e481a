#!/usr/bin/python3
"""What the headless bridge costs a box without a desktop, for one program or
several measured in the same run (a build before a change against one after):

- the shared objects it maps, and how many of them are the desktop's (Qt,
  X11, xcb, GL, fonts, ICU, GLib);
- its resident memory (VmRSS, and the private part of it) idle (switched
  off) and connected to the demo's server, with a device in its table;
- how a SIGTERM sent N ms after exec ends it: in order (exit 0, settings
  written back) or by the signal's default action (exit -15), over tries.

    headless_footprint.py [--tries 10] NAME=PROGRAM [NAME=PROGRAM ...]

Run it on an otherwise idle machine; the signal moments depend on how fast
the system loads the program. The demo server needs Debian's python3-websockets
(run it with /usr/bin/python3) and the port 7001.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DESKTOP = re.compile(r"lib(Qt6|X11|xcb|X[a-z]|GL|EGL|OpenGL|fontconfig|freetype|icu|glib|gobject|"
                     r"harfbuzz|png|dbus|xkbcommon)")
SIGNAL_MOMENTS_MS = [0, 1, 2, 5, 10, 20]


def mapped_objects(pid):
    objects = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            path = line.split(None, 5)[5].strip() if len(line.split(None, 5)) == 6 else ""
            if ".so" in os.path.basename(path):
                objects.add(os.path.basename(path))
    return objects


def memory_kib(pid):
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    rss = int(status["VmRSS"].split()[0])
    private = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    return rss, private


def start(program, settings, env=None):
    return subprocess.Popen([program, "--headless", "--settings", settings],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=env)


def wait_for_line(process, pattern, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = process.stdout.readline()
        if not line:
            break
        if pattern in line:
            return True
    return False


def measure_memory(program, folder):
    """(objects, idle (rss, private), connected (rss, private))."""
    settings = os.path.join(folder, "idle.ini")
    with open(settings, "w") as out:
        out.write("[devices]\ndoor1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=0\n")
    bridge = start(program, settings)
    wait_for_line(bridge, "Halvern: off")
    time.sleep(1)
    objects = mapped_objects(bridge.pid)
    idle = memory_kib(bridge.pid)
    bridge.send_signal(signal.SIGTERM)
    bridge.wait()

    server = subprocess.Popen(["/usr/bin/python3", "-u", os.path.join(ROOT, "demo", "demo_server.py"),
                               "--stay"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    wait_for_line(server, "listening")
    with open(settings, "w") as out:
        out.write("[devices]\ndoor1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n")
    bridge = start(program, settings)
    wait_for_line(bridge, "Halvern: on")
    time.sleep(2)  # the demo's requests answered (502: no device there)
    connected = memory_kib(bridge.pid)
    bridge.send_signal(signal.SIGTERM)
    bridge.wait()
    server.kill()
    server.wait()
    return objects, idle, connected


def signal_outcomes(program, folder, delay_ms, tries):
    """How many of `tries` SIGTERMs `delay_ms` after exec ended the program in
    order with its settings written back."""
    settings = os.path.join(folder, "signal.ini")
    in_order = 0
    for _ in range(tries):
        with open(settings, "w") as out:
            out.write("[server]\naddress=127.0.0.1\nactive=$1\n")
        bridge = subprocess.Popen([program, "--headless", "--settings", settings],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay_ms / 1000)
        bridge.send_signal(signal.SIGTERM)
        code = bridge.wait()
        with open(settings) as saved:
            if code == 0 and "active=1\n" in saved.read():
                in_order += 1
    return in_order


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tries", type=int, default=10)
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    args = parser.parse_args()
    programs = [entry.split("=", 1) for entry in args.programs]
    with tempfile.TemporaryDirectory() as folder:
        for name, program in programs:
            objects, idle, connected = measure_memory(program, folder)
            desktop = sorted(o for o in objects if DESKTOP.search(o))
            print(f"{name}: {len(objects)} shared objects mapped, {len(desktop)} of the desktop")
            print(f"{name}: resident idle {idle[0] / 1024:.1f} MiB ({idle[1] / 1024:.1f} private), "
                  f"connected {connected[0] / 1024:.1f} MiB ({connected[1] / 1024:.1f} private)")
            outcomes = ", ".join(
                f"{ms} ms: {signal_outcomes(program, folder, ms, args.tries)}/{args.tries}"
                for ms in SIGNAL_MOMENTS_MS)
            print(f"{name}: SIGTERM after exec, ended in order: {outcomes}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
