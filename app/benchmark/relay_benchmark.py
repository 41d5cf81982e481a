#!/usr/bin/python3
"""Relay benchmark of HalvernClient on loopback.

Starts nginx as a fast HTTP device (its own config in a temporary folder,
answering 200 with a 1 KiB body), a `websockets` server on 127.0.0.1:7001 as
the central server, and a copy of the bridge headless beside its own ini.
Once the bridge connects it sends request messages one after another and
times each until its reply frame arrives. In the same run it times direct
HTTP GETs from here to nginx, each on a fresh connection: the floor, since
the bridge opens a fresh connection per request too. A WebSocket ping, which
the bridge's reader thread answers without the relay, shows what the
WebSocket leg alone costs. The three are measured in alternating blocks so
that a change of load on the machine hits them alike.

A cost phase relays requests back to back and reads, per relayed request,
the CPU time of the whole bridge process (every thread, from /proc) and its
context switches (the sum over its threads). Beside it, the floor of that
cost in the same run: pings back to back (the bridge's CPU for the WebSocket
leg alone) and libcurl's own fresh-connection GET of the same file, called
from here through ctypes with the options the bridge sets (the device leg
alone). What a relay costs above their sum is the relay's own work.

Device connection cases: the same bridge against nginx over HTTP and HTTPS
(a self-signed certificate made with openssl, pinned in a [device dev]
section), with fresh connections and with keepalive=10, each timed in
alternating blocks against a direct fresh-connection GET of the same file
(Python's for HTTP, libcurl's through ctypes for HTTPS, both checking the
certificate and resuming no TLS session, as the bridge does), with the
bridge's CPU and context switches per request back to back. With --profile
DIR, perf records the bridge during each case's cost phase.

Then it measures the bridge's CPU use and wakeups while connected and idle
and its resident memory, headless and in window mode (Qt offscreen). Last, a parallel run: eight devices that each answer after
20 ms (delayed_devices.py), with requests spread over them, against the same
bridge sending every request to one of them. It prints Markdown tables.

Usage: relay_benchmark.py --binary build/bench/app/HalvernClient [--requests N]
Needs /usr/bin/python3 with python3-websockets and /usr/sbin/nginx.
"""

import argparse
import asyncio
import contextlib
import ctypes
import ctypes.util
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

SERVER_PORT = 7001  # the bridge's URL fixes it
DEVICE_NAME = "dev"
TARGET = "file.bin"
BODY_SIZE = 1024
BLOCK = 100  # requests per alternating block (bridge, then direct)
START_TIMEOUT = 10.0  # bound on every start-up wait: nginx, bridge connect
REPLY_TIMEOUT = 5.0  # bound on one round trip
STOP_TIMEOUT = 5.0  # bound on a graceful stop before SIGKILL
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

MEDIAN_RATIO_TARGET = 1.6
IDLE_CPU_TARGET = 0.1  # % of one core
IDLE_SWITCHES_TARGET = 2.0  # context switches a second, whole process
COST_CPU_TARGET_US = 150.0  # CPU of the whole process per relayed request
COST_SWITCHES_TARGET = 4.0  # context switches per relayed request
RSS_TARGET_MIB = 30.0  # headless
SLOW_DEVICES = 8  # devices that answer after SLOW_DELAY_MS, for the parallel run
SLOW_DELAY_MS = 20
SLOW_IN_FLIGHT = 16  # requests kept in flight in the parallel run
PARALLEL_RATIO_TARGET = 6.0
KEEPALIVE_SECONDS = 10
# (label, scheme, section keys, median ratio target, CPU target in us)
DEVICE_CASES = [
    ("HTTP, no section (fresh connections)", "http", "", None, None),
    ("HTTP, keepalive", "http", f"keepalive={KEEPALIVE_SECONDS}\n", 1.3, 100.0),
    ("HTTPS pinned, fresh connections", "https", "pin={pin}\n", 1.2, None),
    ("HTTPS pinned, keepalive", "https", f"pin={{pin}}\nkeepalive={KEEPALIVE_SECONDS}\n", None,
     150.0),
]


class BenchmarkError(Exception):
    pass


def say(line):
    print(line, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes

def stop_process(process, sig=signal.SIGTERM):
    """Ends a child we started: `sig`, then SIGKILL after STOP_TIMEOUT."""
    if process.poll() is not None:
        return
    process.send_signal(sig)
    try:
        process.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_taken(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def wait_for_listener(port, process, what):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise BenchmarkError(f"{what} ended at start (exit code {process.returncode})")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.5):
            return
        time.sleep(0.05)
    raise BenchmarkError(f"{what} did not listen on port {port} within {START_TIMEOUT:.0f} s")


# -------------------------------------------------------------------- nginx

# What every benchmark's nginx runs with: its own folder, one worker, no
# access log; `main` and `http` are lines added to those contexts, `servers`
# its server blocks (see nginx_conf).
NGINX_CONF = """\
{main}daemon off;
master_process on;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
{http}    keepalive_requests 1000000;
    client_body_temp_path {root}/client_body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    default_type application/octet-stream;
{servers}}}
"""

RELAY_SERVERS = """\
    server {{
        listen 127.0.0.1:{port};
        root {root}/www;
    }}
    server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {root}/device.crt;
        ssl_certificate_key {root}/device.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache off;
        root {root}/www;
    }}
"""


def nginx_conf(root, servers, main="", http=""):
    """nginx's configuration in the folder `root` with the server blocks
    `servers` (text as it stands) and lines added to its main and http
    contexts."""
    return NGINX_CONF.format(root=root, main=main, http=http, servers=servers)


class Device:
    """Where nginx answers: its HTTP and HTTPS ports, the HTTPS certificate
    (self-signed for 127.0.0.1) and its SHA-256 fingerprint."""

    def __init__(self, port, tls_port, certificate, fingerprint):
        self.port, self.tls_port = port, tls_port
        self.certificate, self.fingerprint = certificate, fingerprint

    def url(self, scheme):
        return f"{scheme}://127.0.0.1:{self.tls_port if scheme == 'https' else self.port}"


def make_certificate(root):
    key, cert = os.path.join(root, "device.key"), os.path.join(root, "device.crt")
    subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = subprocess.run(["/usr/bin/openssl", "x509", "-in", cert, "-noout", "-fingerprint",
                            "-sha256"], check=True, capture_output=True, text=True).stdout
    return cert, shown.strip().split("=", 1)[1]


@contextlib.contextmanager
def nginx_device(body):
    """nginx on free loopback ports (HTTP and HTTPS) serving `body` as
    /file.bin; yields a Device."""
    with tempfile.TemporaryDirectory(prefix="halvern-nginx-") as root:
        os.chmod(root, 0o755)  # nginx's worker may run as another user (root starts it as nobody)
        os.mkdir(os.path.join(root, "www"))
        with open(os.path.join(root, "www", TARGET), "wb") as file:
            file.write(body)
        port, tls_port = free_port(), free_port()
        certificate, fingerprint = make_certificate(root)
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as file:
            file.write(nginx_conf(root, RELAY_SERVERS.format(root=root, port=port,
                                                             tls_port=tls_port)))
        process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", root, "-e", os.path.join(root, "error.log"), "-c", conf],
            stdin=subprocess.DEVNULL)
        try:
            wait_for_listener(port, process, "nginx")
            wait_for_listener(tls_port, process, "nginx")
            yield Device(port, tls_port, certificate, fingerprint)
        finally:
            stop_process(process, signal.SIGQUIT)  # graceful shutdown of master and worker


# ------------------------------------------------------------------- bridge

INI = """\
[devices]
{devices}
[server]
address=127.0.0.1
active=1
{sections}"""


@contextlib.contextmanager
def bridge(binary, device_port, headless, folder, devices=None, sections=""):
    """A copy of the bridge in `folder` beside its ini, running; yields the process.

    Its device table is DEVICE_NAME at `device_port`, or `devices` (name ->
    port, or a base URL); `sections` is added to the ini."""
    copy = os.path.join(folder, "HalvernClient")
    shutil.copy2(binary, copy)
    devices = devices or {DEVICE_NAME: device_port}
    table = "".join(f"{name}={where}\n" if isinstance(where, str)
                    else f"{name}=http://127.0.0.1:{where}\n" for name, where in devices.items())
    with open(copy + ".ini", "w") as file:
        file.write(INI.format(devices=table, sections=sections))
    env = dict(os.environ)
    if headless:
        arguments = [copy, "--headless"]
    else:
        arguments = [copy]
        env["QT_QPA_PLATFORM"] = "offscreen"
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(folder, "stderr.txt"), "wb"), env=env)
    try:
        yield process
    finally:
        stop_process(process)


def cpu_seconds(pid):
    """User + system CPU time of every thread of `pid`, in seconds."""
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state): utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def thread_activity(pid):
    """Per thread: name, CPU nanoseconds and context switches (from /proc)."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        with contextlib.suppress(OSError):
            with open(base + "/comm") as file:
                name = file.read().strip()
            with open(base + "/schedstat") as file:
                on_cpu_ns = int(file.read().split()[0])
            switches = 0
            with open(base + "/status") as file:
                for line in file:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            threads[tid] = (name, on_cpu_ns, switches)
    return threads


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


# ------------------------------------------------------------------- server

class CentralServer:
    """The WebSocket server side: waits for the bridge and times its replies."""

    def __init__(self):
        self.connected = asyncio.Event()
        self.closed = asyncio.Event()
        self.websocket = None
        self.path = None

    async def handler(self, websocket, path):
        if self.websocket is not None:
            await websocket.close()
            return
        self.websocket, self.path = websocket, path
        self.closed.clear()
        self.connected.set()
        await websocket.wait_closed()
        self.websocket = None
        self.connected.clear()
        self.closed.set()

    async def wait_connected(self, process):
        deadline = time.monotonic() + START_TIMEOUT
        while not self.connected.is_set():
            if process.poll() is not None:
                raise BenchmarkError(f"the bridge ended at start (exit code {process.returncode})")
            if time.monotonic() > deadline:
                raise BenchmarkError(f"the bridge did not connect within {START_TIMEOUT:.0f} s")
            await asyncio.sleep(0.02)

    async def round_trip(self, number, body_text):
        """Sends request `number`, waits for its reply; returns seconds."""
        request_id = str(number)
        message = json.dumps({"requestId": request_id, "deviceId": DEVICE_NAME,
                              "targetUrl": TARGET})
        started = time.perf_counter()
        await self.websocket.send(message)
        try:
            reply = await asyncio.wait_for(self.websocket.recv(), REPLY_TIMEOUT)
        except asyncio.TimeoutError:
            raise BenchmarkError(f"no reply to request {number} within {REPLY_TIMEOUT:.0f} s")
        elapsed = time.perf_counter() - started
        expected = request_id.rjust(10) + "200" + body_text
        if reply != expected:
            raise BenchmarkError(f"wrong reply to request {number}: {reply[:40]!r}... "
                                 f"({len(reply)} characters, expected {len(expected)})")
        return elapsed


    async def ping(self):
        """One ping answered by the bridge's reader thread; returns seconds."""
        started = time.perf_counter()
        pong = await self.websocket.ping()
        try:
            await asyncio.wait_for(pong, REPLY_TIMEOUT)
        except asyncio.TimeoutError:
            raise BenchmarkError(f"no pong within {REPLY_TIMEOUT:.0f} s")
        return time.perf_counter() - started


def direct_request(port, method, target, body, expected, timeout=REPLY_TIMEOUT):
    """One request for /`target` on a fresh connection (a POST of `body`
    unless it is None), whose answer must be 200 with `expected`; returns
    seconds."""
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if body is None:
            connection.request(method, "/" + target)
        else:
            connection.request(method, "/" + target, body=body,
                               headers={"Content-Type": "application/octet-stream"})
        response = connection.getresponse()
        data = response.read()
    finally:
        connection.close()
    elapsed = time.perf_counter() - started
    if response.status != 200 or data != expected:
        raise BenchmarkError(f"direct {method} /{target}: status {response.status}, "
                             f"{len(data)} bytes, expected 200 with {len(expected)}")
    return elapsed


def direct_get(port, body):
    """One GET of the file on a fresh connection; returns seconds."""
    return direct_request(port, "GET", TARGET, None, body)


# -------------------------------------------------------------- measurement

def summary(times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(round(0.99 * len(ordered))) - 1)]
    return {"rate": len(times) / sum(times), "median": statistics.median(ordered) * 1e3,
            "p99": p99 * 1e3}


async def measure_relay(server, device_port, body, requests, warmup):
    body_text = body.decode("ascii")
    for number in range(warmup):
        await server.round_trip(number, body_text)
        direct_get(device_port, body)
    bridge_times, ping_times, direct_times = [], [], []
    number = warmup
    while len(bridge_times) < requests:
        block = min(BLOCK, requests - len(bridge_times))
        for _ in range(block):
            bridge_times.append(await server.round_trip(number, body_text))
            number += 1
        for _ in range(block):
            ping_times.append(await server.ping())
        # Runs on the event loop's thread: nothing else is in flight meanwhile.
        for _ in range(block):
            direct_times.append(direct_get(device_port, body))
    return bridge_times, ping_times, direct_times


def process_activity(pid):
    """CPU seconds (utime + stime, every thread) and context switches (every
    live thread) of the whole process."""
    threads = thread_activity(pid)
    return cpu_seconds(pid), sum(on_cpu for _, on_cpu, _ in threads.values()) / 1e9, \
        sum(switches for _, _, switches in threads.values())


async def measure_cost(server, pid, body, requests):
    """Relays `requests` back to back; per request: CPU microseconds (stat and
    schedstat) and context switches of the bridge process."""
    body_text = body.decode("ascii")
    before = process_activity(pid)
    for number in range(requests):
        await server.round_trip(1_000_000 + number, body_text)
    after = process_activity(pid)
    return {"cpu_stat_us": (after[0] - before[0]) / requests * 1e6,
            "cpu_sched_us": (after[1] - before[1]) / requests * 1e6,
            "switches": (after[2] - before[2]) / requests}


async def measure_ping_cost(server, pid, pings):
    """Pings back to back; CPU microseconds of the bridge per ping."""
    before = process_activity(pid)
    for _ in range(pings):
        await server.ping()
    after = process_activity(pid)
    return max(after[0] - before[0], after[1] - before[1]) / pings * 1e6


# libcurl's option numbers (curl.h: type base + number).
CURLOPT_WRITEDATA = 10001
CURLOPT_URL = 10002
CURLOPT_FRESH_CONNECT = 74
CURLOPT_FORBID_REUSE = 75
CURLOPT_NOSIGNAL = 99
CURLOPT_TIMEOUT_MS = 155
CURLOPT_CAINFO = 10065
CURLOPT_SSL_SESSIONID_CACHE = 150


class LibcurlGet:
    """GETs of one URL by libcurl from this process on a fresh connection each,
    through one easy handle reset before each GET as the bridge's worker does;
    the body goes to /dev/null. HTTPS checks the certificate against `ca_file`
    and resumes no session, as the bridge does."""

    def __init__(self, url, ca_file=None):
        self.curl = ctypes.CDLL(ctypes.util.find_library("curl") or "libcurl.so.4")
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"))
        self.curl.curl_easy_init.restype = ctypes.c_void_p
        self.curl.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.curl.curl_easy_perform.argtypes = [ctypes.c_void_p]
        self.curl.curl_easy_reset.argtypes = [ctypes.c_void_p]
        self.curl.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
        self.libc.fopen.restype = ctypes.c_void_p
        self.libc.fclose.argtypes = [ctypes.c_void_p]
        self.url, self.ca_file = url.encode(), ca_file.encode() if ca_file else None
        self.sink = self.libc.fopen(b"/dev/null", b"wb")
        self.handle = self.curl.curl_easy_init()

    def __call__(self):
        curl, handle = self.curl, self.handle
        curl.curl_easy_reset(handle)
        curl.curl_easy_setopt(handle, CURLOPT_URL, self.url)
        curl.curl_easy_setopt(handle, CURLOPT_WRITEDATA, self.sink)
        for option in (CURLOPT_FRESH_CONNECT, CURLOPT_FORBID_REUSE, CURLOPT_NOSIGNAL):
            curl.curl_easy_setopt(handle, option, 1)
        curl.curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, int(REPLY_TIMEOUT * 1000))
        if self.ca_file:
            curl.curl_easy_setopt(handle, CURLOPT_CAINFO, self.ca_file)
            curl.curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0)
        if curl.curl_easy_perform(handle) != 0:
            raise BenchmarkError(f"libcurl's GET of {self.url.decode()} failed")

    def close(self):
        self.curl.curl_easy_cleanup(self.handle)
        self.libc.fclose(self.sink)


def timed(step):
    started = time.perf_counter()
    step()
    return time.perf_counter() - started


def libcurl_get_cost(port, requests, pause):
    """CPU microseconds of one GET by libcurl on a fresh connection, measured
    in this process (LibcurlGet). Returns the cost back to back and the cost
    when each GET starts after `pause` seconds asleep, as a worker's does
    (waiting for the next request): the CPU of the pause alone, measured the
    same way, is taken off."""
    get = LibcurlGet(f"http://127.0.0.1:{port}/{TARGET}")

    def cpu_per_round(step):
        started = time.process_time()
        for _ in range(requests):
            step()
        return (time.process_time() - started) / requests * 1e6

    try:
        back_to_back = cpu_per_round(get)
        after_pause = cpu_per_round(lambda: (time.sleep(pause), get()))
        pause_alone = cpu_per_round(lambda: time.sleep(pause))
        return back_to_back, after_pause - pause_alone
    finally:
        get.close()


async def measure_idle(pid, seconds):
    await asyncio.sleep(1.0)  # let the last reply's work settle
    before_cpu, before_threads = cpu_seconds(pid), thread_activity(pid)
    started = time.monotonic()
    await asyncio.sleep(seconds)
    elapsed = time.monotonic() - started
    after_cpu, after_threads = cpu_seconds(pid), thread_activity(pid)
    per_thread = []
    for tid, (name, cpu_ns, switches) in sorted(after_threads.items()):
        old = before_threads.get(tid, (name, 0, 0))
        per_thread.append((tid, name, (cpu_ns - old[1]) / 1e9 / elapsed * 100,
                           (switches - old[2]) / elapsed))
    # utime+stime are sampled at clock ticks; the threads' schedstat counts
    # nanoseconds on the CPU. A 1 ms timer can fool the sampling either way.
    sampled = (after_cpu - before_cpu) / elapsed * 100
    counted = sum(cpu for _, _, cpu, _ in per_thread)
    switches = sum(rate for _, _, _, rate in per_thread)
    return (sampled, counted, switches), per_thread


async def run_headless(args, server, device_port, body, folder):
    with bridge(args.binary, device_port, True, folder) as process:
        await server.wait_connected(process)
        say(f"bridge connected ({server.path}); {args.requests} requests...")
        bridge_times, ping_times, direct_times = await measure_relay(server, device_port, body,
                                                         args.requests, args.warmup)
        say(f"cost phase: {args.requests} requests back to back...")
        cost = await measure_cost(server, process.pid, body, args.requests)
        cost["ping_us"] = await measure_ping_cost(server, process.pid, args.requests)
        pause = summary(bridge_times)["median"] / 1e3
        cost["libcurl_us"], cost["libcurl_woken_us"] = libcurl_get_cost(device_port,
                                                                         args.requests, pause)
        say(f"idle for {args.idle_seconds:g} s...")
        idle_cpu, per_thread = await measure_idle(process.pid, args.idle_seconds)
        rss, hwm = memory_kib(process.pid)
        if process.poll() is not None:
            raise BenchmarkError("the bridge ended during the measurement")
    return {"bridge": summary(bridge_times), "ping": summary(ping_times),
            "direct": summary(direct_times), "cost": cost,
            "idle_cpu": idle_cpu, "threads": per_thread, "rss": rss, "hwm": hwm}


@contextlib.contextmanager
def delayed_devices(count, delay_ms):
    """`count` devices answering after `delay_ms` (delayed_devices.py); yields their ports."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delayed_devices.py")
    process = subprocess.Popen(["/usr/bin/python3", script, str(count), str(delay_ms)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    try:
        ports = [int(port) for port in process.stdout.readline().split()]
        if len(ports) != count:
            raise BenchmarkError("the delayed devices did not start")
        yield ports
    finally:
        stop_process(process)


async def throughput(server, names, requests):
    """Requests/s for `requests` messages spread over the devices `names` in turn,
    SLOW_IN_FLIGHT of them in flight at any time."""
    websocket = server.websocket
    sent = 0

    async def send_next():
        nonlocal sent
        await websocket.send(json.dumps({"requestId": f"t{sent}",
                                         "deviceId": names[sent % len(names)],
                                         "targetUrl": "x"}))
        sent += 1

    started = time.perf_counter()
    for _ in range(min(SLOW_IN_FLIGHT, requests)):
        await send_next()
    for _ in range(requests):
        try:
            reply = await asyncio.wait_for(websocket.recv(), REPLY_TIMEOUT)
        except asyncio.TimeoutError:
            raise BenchmarkError(f"no reply within {REPLY_TIMEOUT:.0f} s in the parallel run")
        if reply[10:15] != "200ok":
            raise BenchmarkError(f"wrong reply in the parallel run: {reply[:40]!r}")
        if sent < requests:
            await send_next()
    return requests / (time.perf_counter() - started)


async def run_parallel(args, server, folder):
    """(b): the same bridge against eight slow devices, then against one of them."""
    await asyncio.wait_for(server.closed.wait(), START_TIMEOUT)
    with delayed_devices(SLOW_DEVICES, SLOW_DELAY_MS) as ports:
        devices = {f"slow{i}": port for i, port in enumerate(ports)}
        with bridge(args.binary, None, True, folder, devices) as process:
            await server.wait_connected(process)
            say(f"parallel run: {args.parallel_requests} requests over {SLOW_DEVICES} devices, "
                f"then {args.parallel_requests // SLOW_DEVICES} to one...")
            await throughput(server, list(devices), SLOW_IN_FLIGHT)  # warm-up
            spread = await throughput(server, list(devices), args.parallel_requests)
            single = await throughput(server, ["slow0"],
                                      max(SLOW_IN_FLIGHT, args.parallel_requests // SLOW_DEVICES))
    return spread, single


async def run_window(args, server, device_port, folder):
    await asyncio.wait_for(server.closed.wait(), START_TIMEOUT)
    with bridge(args.binary, device_port, False, folder) as process:
        await server.wait_connected(process)
        idle_cpu, _ = await measure_idle(process.pid, args.idle_seconds)
        rss, hwm = memory_kib(process.pid)
    return rss, hwm, idle_cpu


@contextlib.contextmanager
def perf_record(pid, path):
    """perf recording `pid` with call graphs into `path` while inside; nothing
    without a path."""
    if not path:
        yield
        return
    process = subprocess.Popen(["perf", "record", "-q", "-F", "4000", "-g", "-o", path,
                                "-p", str(pid)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # perf attaches
    try:
        yield
    finally:
        stop_process(process, signal.SIGINT)


async def run_device_case(args, server, device, body, folder, case, index):
    """One device connection case: relay vs direct medians, and the bridge's
    cost per request back to back."""
    label, scheme, keys, _, _ = case
    await asyncio.wait_for(server.closed.wait(), START_TIMEOUT)
    sections = f"[device {DEVICE_NAME}]\n" + keys.format(pin=device.fingerprint) if keys else ""
    direct = LibcurlGet(device.url("https") + "/" + TARGET, device.certificate) \
        if scheme == "https" else (lambda: direct_get(device.port, body))
    body_text = body.decode("ascii")
    try:
        with bridge(args.binary, None, True, folder, {DEVICE_NAME: device.url(scheme)},
                    sections) as process:
            await server.wait_connected(process)
            say(f"device case: {label}...")
            for number in range(args.warmup):
                await server.round_trip(number, body_text)
                direct()
            bridge_times, direct_times = [], []
            while len(bridge_times) < args.requests:
                block = min(BLOCK, args.requests - len(bridge_times))
                for _ in range(block):
                    bridge_times.append(await server.round_trip(len(bridge_times), body_text))
                for _ in range(block):
                    direct_times.append(timed(direct))
            profile = os.path.join(args.profile, f"case{index}.data") if args.profile else None
            with perf_record(process.pid, profile):
                cost = await measure_cost(server, process.pid, body, args.requests)
    finally:
        if scheme == "https":
            direct.close()
    return {"bridge": summary(bridge_times), "direct": summary(direct_times), "cost": cost}


async def run_device_cases(args, server, device, body, folder):
    results = []
    for index, case in enumerate(DEVICE_CASES):
        try:
            results.append(await run_device_case(args, server, device, body,
                                                 subfolder(folder, f"case{index}"), case, index))
        except BenchmarkError as error:
            say(f"device case '{case[0]}' failed: {error}")
            results.append({"error": str(error)})
    return results


async def run(args, device, body):
    device_port = device.port
    server = CentralServer()
    async with websockets.serve(server.handler, "127.0.0.1", SERVER_PORT, ping_interval=None,
                                max_size=None):
        with tempfile.TemporaryDirectory(prefix="halvern-bench-") as folder:
            results = await run_headless(args, server, device_port, body,
                                         subfolder(folder, "headless"))
            results["window"] = await run_window(args, server, device_port,
                                                 subfolder(folder, "window"))
            results["parallel"] = await run_parallel(args, server, subfolder(folder, "parallel"))
            if not args.no_device_cases:
                results["cases"] = await run_device_cases(args, server, device, body,
                                                           subfolder(folder, "cases"))
    return results


def subfolder(parent, name):
    path = os.path.join(parent, name)
    os.mkdir(path)
    return path


# ------------------------------------------------------------------- report

def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def report(results, args, load_before, load_after):
    bridge, direct, ping = results["bridge"], results["direct"], results["ping"]
    ratio = bridge["median"] / direct["median"]
    # The bridge's round trip holds a WebSocket leg that the direct GET has
    # not; without it the rest is the device leg plus the relay's own work.
    relay_leg = (bridge["median"] - ping["median"]) / direct["median"]
    idle_sampled, idle_counted, idle_switches = results["idle_cpu"]
    idle = max(idle_sampled, idle_counted)
    window_sampled, window_counted, window_switches = results["window"][2]
    cost = results["cost"]
    cost_cpu = max(cost["cpu_stat_us"], cost["cpu_sched_us"])
    floor_us = cost["ping_us"] + cost["libcurl_woken_us"]
    verdict = lambda ok: "met" if ok else "MISSED"
    lines = [
        f"Relay benchmark: {args.requests} sequential requests, 1 KiB body from nginx, loopback "
        f"(load average {load_before[0]:.2f} before, {load_after[0]:.2f} after; "
        f"{os.cpu_count()} CPUs)",
        "",
        "| Measure | Bridge: request -> device -> reply | Direct GET, fresh connection "
        "| WebSocket ping/pong (no relay) |",
        "|---|---|---|---|",
        f"| Requests/s | {bridge['rate']:.0f} | {direct['rate']:.0f} | {ping['rate']:.0f} |",
        f"| Median round trip | {bridge['median']:.3f} ms | {direct['median']:.3f} ms "
        f"| {ping['median']:.3f} ms |",
        f"| p99 round trip | {bridge['p99']:.3f} ms | {direct['p99']:.3f} ms "
        f"| {ping['p99']:.3f} ms |",
        "",
        "| Figure | Value | Target |",
        "|---|---|---|",
        f"| Bridge median / direct median | {ratio:.2f}x | <= {MEDIAN_RATIO_TARGET:g}x "
        f"({verdict(ratio <= MEDIAN_RATIO_TARGET)}) |",
        f"| (Bridge median - ping median) / direct median: the relay leg alone | "
        f"{relay_leg:.2f}x | |",
        f"| p99 / median, bridge | {bridge['p99'] / bridge['median']:.2f}x | <= 3x "
        f"({verdict(bridge['p99'] <= 3 * bridge['median'])}) |",
        f"| CPU of the bridge per relayed request, back to back (stat / schedstat) | "
        f"{cost['cpu_stat_us']:.0f} / {cost['cpu_sched_us']:.0f} us | "
        f"<= {COST_CPU_TARGET_US:g} us ({verdict(cost_cpu <= COST_CPU_TARGET_US)}) |",
        f"| libcurl's own fresh-connection GET, in this process: back to back / "
        f"each after a pause as long as a relay's round trip | {cost['libcurl_us']:.0f} / "
        f"{cost['libcurl_woken_us']:.0f} us | |",
        f"| Floor of a relay: the bridge's CPU per ping + libcurl's GET after a pause "
        f"(a worker waits for each request) | {cost['ping_us']:.0f} + "
        f"{cost['libcurl_woken_us']:.0f} = {floor_us:.0f} us | |",
        f"| The relay's own work: CPU per relayed request above that floor | "
        f"{cost_cpu - floor_us:.0f} us | |",
        f"| Context switches of the bridge per relayed request | {cost['switches']:.2f} | "
        f"<= {COST_SWITCHES_TARGET:g} ({verdict(cost['switches'] <= COST_SWITCHES_TARGET)}) |",
        f"| Idle CPU while connected ({args.idle_seconds:g} s; stat / schedstat) | "
        f"{idle_sampled:.2f} / {idle_counted:.2f} % of one core | "
        f"<= {IDLE_CPU_TARGET:g} % ({verdict(idle <= IDLE_CPU_TARGET)}) |",
        f"| Idle context switches while connected, whole process | {idle_switches:.1f}/s | "
        f"<= {IDLE_SWITCHES_TARGET:g}/s ({verdict(idle_switches <= IDLE_SWITCHES_TARGET)}) |",
        f"| Idle CPU, window mode, Qt offscreen (stat / schedstat) | "
        f"{window_sampled:.2f} / {window_counted:.2f} % of one core | |",
        f"| Idle context switches, window mode | {window_switches:.1f}/s | "
        f"<= {IDLE_SWITCHES_TARGET:g}/s ({verdict(window_switches <= IDLE_SWITCHES_TARGET)}) |",
        f"| RSS headless (peak) | {mib(results['rss'])} ({mib(results['hwm'])}) | "
        f"< {RSS_TARGET_MIB:g} MiB ({verdict(results['rss'] / 1024 < RSS_TARGET_MIB)}) |",
        f"| RSS window, Qt offscreen (peak) | {mib(results['window'][0])} "
        f"({mib(results['window'][1])}) | |",
    ]
    print("\n".join(lines))
    spread, single = results["parallel"]
    parallel_ratio = spread / single
    print("\n".join([
        "",
        f"Parallel run: {SLOW_DEVICES} devices that each answer after {SLOW_DELAY_MS} ms, "
        f"{SLOW_IN_FLIGHT} requests in flight, default [relay] parallel",
        "",
        "| Run | Requests/s |",
        "|---|---|",
        f"| {args.parallel_requests} requests spread over {SLOW_DEVICES} devices | {spread:.0f} |",
        f"| the same, all to one device | {single:.0f} |",
        f"| Ratio | {parallel_ratio:.2f}x (target >= {PARALLEL_RATIO_TARGET:g}x: "
        f"{verdict(parallel_ratio >= PARALLEL_RATIO_TARGET)}) |",
    ]))
    if "cases" in results:
        report_device_cases(results["cases"], args)
    print("\nIdle activity per thread of the headless bridge:\n")
    print("| Thread | CPU % of one core | Context switches/s |")
    print("|---|---|---|")
    for tid, name, cpu, switches in results["threads"]:
        print(f"| {name} ({tid}) | {cpu:.2f} | {switches:.0f} |")


def report_device_cases(cases, args):
    verdict = lambda ok: "met" if ok else "MISSED"
    print("\n".join([
        "",
        f"Device connection cases: {args.requests} sequential requests each, nginx as the device "
        f"(1 KiB), direct = a fresh-connection GET in the same run (HTTP: Python; HTTPS: libcurl, "
        f"certificate checked, no session resumed); CPU and switches back to back",
        "",
        "| Case | Bridge median | Direct median | Ratio | Bridge CPU per request (stat / "
        "schedstat) | Switches per request |",
        "|---|---|---|---|---|---|",
    ]))
    for (label, _, _, ratio_target, cpu_target), result in zip(DEVICE_CASES, cases):
        if "error" in result:
            print(f"| {label} | failed: {result['error']} | | | | |")
            continue
        bridge, direct, cost = result["bridge"], result["direct"], result["cost"]
        ratio = bridge["median"] / direct["median"]
        cpu = max(cost["cpu_stat_us"], cost["cpu_sched_us"])
        ratio_text = f"{ratio:.2f}x" + (f" (<= {ratio_target:g}x: {verdict(ratio <= ratio_target)})"
                                        if ratio_target else "")
        cpu_text = f"{cost['cpu_stat_us']:.0f} / {cost['cpu_sched_us']:.0f} us" + (
            f" (<= {cpu_target:g} us: {verdict(cpu <= cpu_target)})" if cpu_target else "")
        print(f"| {label} | {bridge['median']:.3f} ms | {direct['median']:.3f} ms | {ratio_text} "
              f"| {cpu_text} | {cost['switches']:.2f} |")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the HalvernClient executable")
    parser.add_argument("--requests", type=int, default=2000, help="timed requests (2000)")
    parser.add_argument("--warmup", type=int, default=50, help="untimed requests first (50)")
    parser.add_argument("--parallel-requests", type=int, default=800,
                        help="requests of the parallel run over the slow devices (800)")
    parser.add_argument("--idle-seconds", type=float, default=10.0,
                        help="idle CPU window (10)")
    parser.add_argument("--no-device-cases", action="store_true",
                        help="skip the HTTP/HTTPS, fresh/keepalive device cases")
    parser.add_argument("--profile", metavar="DIR",
                        help="perf record the bridge in each device case's cost phase into DIR")
    args = parser.parse_args()
    if args.requests < 1 or args.warmup < 0 or args.idle_seconds <= 0:
        parser.error("--requests must be at least 1, --warmup and --idle-seconds not negative")
    if not os.access(args.binary, os.X_OK):
        parser.error(f"not an executable: {args.binary}")
    return args


def main():
    args = parse_arguments()
    if port_taken(SERVER_PORT):
        say(f"SKIPPED: port {SERVER_PORT} on 127.0.0.1 is taken by another program; the bridge "
            f"only connects to that port, so the benchmark cannot run now.")
        return 0
    body = bytes(0x21 + (i * 7) % 94 for i in range(BODY_SIZE))  # printable ASCII
    load_before = os.getloadavg()
    try:
        with nginx_device(body) as device:
            results = asyncio.run(run(args, device, body))
    except BenchmarkError as error:
        say(f"relay benchmark failed: {error}")
        return 1
    report(results, args, load_before, os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
