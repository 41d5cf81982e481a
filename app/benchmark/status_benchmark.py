#!/usr/bin/python3
"""What the status page costs the relay: HalvernClient's round trips with the
page off, and with it on and scraped every 100 ms, measured in the same run.

Uses the relay benchmark's peers (relay_benchmark.py beside this file): nginx
as the device, a `websockets` server on 127.0.0.1:7001. A copy of the bridge
runs headless, once without [status] and once with `listen` on a free
loopback port while a scraper thread GETs /metrics every 100 ms on a fresh
connection; the two alternate over several rounds (off/on, then on/off) so
that a change of load on the machine hits them alike. Prints a Markdown table
and the difference of the medians (target: under 5%).

Usage: status_benchmark.py --binary build/bench/app/HalvernClient [--requests N] [--rounds R]
"""

import argparse
import asyncio
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import relay_benchmark as relay

SCRAPE_INTERVAL = 0.1
MEDIAN_DIFFERENCE_TARGET = 5.0  # percent
WARMUP = 50

INI = """\
[devices]
{device}=http://127.0.0.1:{port}
[server]
address=127.0.0.1
active=1
{status}"""


class Scraper(threading.Thread):
    """GETs /metrics every SCRAPE_INTERVAL until stopped; counts and times them."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stopped = threading.Event()
        self.times = []
        self.failures = 0

    def run(self):
        while not self.stopped.wait(SCRAPE_INTERVAL):
            started = time.perf_counter()
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                connection.request("GET", "/metrics")
                response = connection.getresponse()
                ok = response.status == 200 and b"halvern_link_up 1" in response.read()
                connection.close()
            except OSError:
                ok = False
            if ok:
                self.times.append(time.perf_counter() - started)
            else:
                self.failures += 1


def start_bridge(binary, folder, device_port, status_port):
    copy = os.path.join(folder, "HalvernClient")
    shutil.copy2(binary, copy)
    status = f"[status]\nlisten=127.0.0.1:{status_port}\n" if status_port else ""
    with open(copy + ".ini", "w") as file:
        file.write(INI.format(device=relay.DEVICE_NAME, port=device_port, status=status))
    return subprocess.Popen([copy, "--headless"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


async def measure(args, server, device_port, body_text, folder, with_status):
    status_port = relay.free_port() if with_status else 0
    process = start_bridge(args.binary, folder, device_port, status_port)
    scraper = None
    try:
        await server.wait_connected(process)
        if with_status:
            relay.wait_for_listener(status_port, process, "the status page")
            scraper = Scraper(status_port)
            scraper.start()
        for number in range(WARMUP):
            await server.round_trip(number, body_text)
        times = [await server.round_trip(WARMUP + n, body_text) for n in range(args.requests)]
    finally:
        if scraper:
            scraper.stopped.set()
            scraper.join()
        relay.stop_process(process)
        await asyncio.wait_for(server.closed.wait(), relay.START_TIMEOUT)
    return times, scraper


async def run(args, device_port, body):
    server = relay.CentralServer()
    results = {False: [], True: []}
    scrapes, failures = [], 0
    async with relay.websockets.serve(server.handler, "127.0.0.1", relay.SERVER_PORT,
                                      ping_interval=None, max_size=None):
        with tempfile.TemporaryDirectory(prefix="halvern-status-bench-") as folder:
            for round_number in range(args.rounds):
                order = (False, True) if round_number % 2 == 0 else (True, False)
                for with_status in order:
                    run_folder = os.path.join(folder, f"{round_number}-{int(with_status)}")
                    os.mkdir(run_folder)
                    times, scraper = await measure(args, server, device_port,
                                                   body.decode("ascii"), run_folder, with_status)
                    results[with_status].extend(times)
                    if scraper:
                        scrapes.extend(scraper.times)
                        failures += scraper.failures
    return results, scrapes, failures


def report(results, scrapes, failures, args, load):
    off, on = relay.summary(results[False]), relay.summary(results[True])
    difference = (on["median"] - off["median"]) / off["median"] * 100
    print(f"Status page cost: {args.rounds} rounds of {args.requests} relayed requests per mode, "
          f"1 KiB body, load average {load[0]:.2f}\n")
    print("| Status page | Requests | Median (ms) | p99 (ms) | Requests/s |")
    print("|---|---:|---:|---:|---:|")
    for name, figures, count in (("off", off, len(results[False])),
                                 ("on, /metrics every 100 ms", on, len(results[True]))):
        print(f"| {name} | {count} | {figures['median']:.3f} | {figures['p99']:.3f} | "
              f"{figures['rate']:.0f} |")
    verdict = "met" if abs(difference) < MEDIAN_DIFFERENCE_TARGET else "NOT met"
    print(f"\nMedian round trip with the page on and scraped: {difference:+.1f}% "
          f"(target: within {MEDIAN_DIFFERENCE_TARGET:.0f}%, {verdict}).")
    if scrapes:
        print(f"Scrapes: {len(scrapes)} answered, {failures} failed, median "
              f"{statistics.median(scrapes) * 1e3:.2f} ms each.")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the HalvernClient to measure")
    parser.add_argument("--requests", type=int, default=1000, help="round trips per run")
    parser.add_argument("--rounds", type=int, default=3, help="off/on pairs")
    return parser.parse_args()


def main():
    args = parse_arguments()
    if relay.port_taken(relay.SERVER_PORT):
        relay.say(f"SKIPPED: port {relay.SERVER_PORT} on 127.0.0.1 is taken by another program.")
        return 0
    body = bytes(0x21 + (i * 7) % 94 for i in range(relay.BODY_SIZE))
    load = os.getloadavg()
    try:
        with relay.nginx_device(body) as device_port:
            results, scrapes, failures = asyncio.run(run(args, device_port, body))
    except relay.BenchmarkError as error:
        relay.say(f"status benchmark failed: {error}")
        return 1
    report(results, scrapes, failures, args, load)
    return 0


if __name__ == "__main__":
    sys.exit(main())
