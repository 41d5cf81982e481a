#!/usr/bin/python3
"""Large-body benchmark of HalvernClient on loopback.

Uses the relay benchmark's peers (relay_benchmark.py beside this file): a
`websockets` server on 127.0.0.1:7001 as the central server and a copy of the
bridge headless beside its own ini ([relay] max_body and max_waiting_bytes
raised). The device is nginx with a config of its own, serving:

- GET /big.bin: 4 MiB of random bytes (seed 1), a binary body of which about
  half the bytes widen to two or three bytes in the reply's UTF-8;
- POST /upload: reads the whole body into memory (echo_read_request_body of
  nginx's echo module; without that module a `return`, which discards the
  body as it arrives) and answers 200 "ok". Its access log's request length
  confirms that each body arrived whole.

Cases, each against the same request made from here straight to nginx on a
fresh connection, timed in alternating blocks so that a change of load on
the machine hits both alike:

1. GET of the 4 MiB binary body: the reply frame must equal the device's body
   converted from Windows-1252 to UTF-8 (compared byte for byte; a mismatch
   is reported by lengths and hashes);
2. POST of an 8 MiB random body (seed 2), a request message of about 10.7 MiB
   built once before timing; the reply must be status 200 and "ok";
3. POST of a 47 MiB random body (seed 3), a 62.7 MiB request message, a few
   times, bridge only, with one direct POST (after an untimed one) for
   reference; in a bridge process of its own, so that each peak of resident
   memory belongs to its cases.

Per case: the bridge's median and minimum round trip, the direct median, the
ratio of the medians, and the bridge process's CPU per request (every thread,
from /proc). Per bridge process: its resident memory when connected and idle
before its first request, and its peak (VmHWM).

The central server keeps its own share small: it takes reply frames in as
bytes (compared with the expected UTF-8, not decoded), unmasks them with a few
lines of C compiled here when a compiler is at hand, writes each prepared
request message as one frame slice by slice as the socket takes it, and keeps
its large buffers in reused heap memory. What it still spends is shown as the
harness floor: the same round trips answered by a stand-in for the bridge (this
script run with --stand-in, in a process of its own), which sends a prepared
reply frame at once without looking at the request's content.

Prints Markdown tables; the targets are informational (exit code 0 unless
something breaks).

Usage: large_body_benchmark.py --binary build/bench/app/HalvernClient [--requests N]
       [--warmup N] [--huge-requests N] [--no-huge]
Needs /usr/bin/python3 with python3-websockets and /usr/sbin/nginx.
"""

import argparse
import asyncio
import base64
import contextlib
import ctypes
import ctypes.util
import hashlib
import http.client
import json
import os
import random
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay_benchmark as rb  # noqa: E402

import websockets  # noqa: E402
import websockets.legacy.framing  # noqa: E402
from websockets.exceptions import ProtocolError  # noqa: E402
from websockets.frames import OP_BINARY, OP_CONT, OP_TEXT  # noqa: E402
from websockets.legacy.server import WebSocketServerProtocol  # noqa: E402

MIB = 1024 * 1024
GET_SIZE = 4 * MIB
POST_SIZE = 8 * MIB
HUGE_SIZE = 47 * MIB
GET_TARGET = "big.bin"
POST_TARGET = "upload"
BLOCK = 5  # requests per alternating block (bridge, then direct)
REPLY_TIMEOUT = 10.0
HUGE_REPLY_TIMEOUT = 30.0
SETTLE = 0.5  # seconds connected before the idle memory is read
SEND_SLICE = 256 * 1024
SEND_BUFFER = 1024 * 1024  # the server's write limit
READ_LIMIT = 32 * MIB  # the server's read limit
LARGE_FRAME = 4096  # frames from this size on are unmasked into a bytearray kept as it is

GET_RATIO_TARGET = 3.0
POST_RATIO_TARGET = 2.5
PEAK_TARGET_MIB = 64.0  # cases 1 and 2
HUGE_SECONDS_TARGET = 1.5
HUGE_PEAK_TARGET_MIB = 250.0

RELAY_SECTION = "[relay]\nmax_body=67108864\nmax_waiting_bytes=268435456\n"
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"

UPLOAD_SERVER = """\
    server {{
        listen 127.0.0.1:{port};
        root {root}/www;
        location = /{post_target} {{
            client_max_body_size 128m;
            client_body_buffer_size 128m;
            client_body_in_single_buffer on;
            access_log {root}/upload.log sizes;
{upload_body}        }}
    }}
"""
UPLOAD_BY_ECHO = "            echo_read_request_body;\n            echo -n ok;\n"
UPLOAD_BY_RETURN = "            return 200 \"ok\";\n"

BenchmarkError = rb.BenchmarkError  # what rb's helpers raise too
say = rb.say


# ------------------------------------------------------------------- bodies

def cp1252_table():
    """Byte -> its character in Windows-1252, for the bytes 0x80..0x9F where it
    differs from Latin-1; the five it leaves undefined stand for the code
    point of the same value."""
    table = {}
    for byte in range(0x80, 0xA0):
        try:
            table[byte] = bytes([byte]).decode("cp1252")
        except UnicodeDecodeError:
            table[byte] = chr(byte)
    return table


CP1252 = cp1252_table()


def cp1252_to_utf8(body):
    return body.decode("latin-1").translate(CP1252).encode("utf-8")


def get_body():
    return random.Random(1).randbytes(GET_SIZE)


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def message_tail(target, content):
    """A request message after its id, UTF-8 bytes (built once for a case)."""
    return ('",' + json.dumps({"deviceId": rb.DEVICE_NAME, "targetUrl": target,
                                "content": content}, separators=(",", ":"))[1:]).encode()


def post_tail(body):
    return message_tail(POST_TARGET, base64.b64encode(body).decode("ascii"))


# ------------------------------------------------- the harness's own share

def keep_heap_memory():
    """Large buffers from the reused heap, not from fresh mappings that the
    kernel must fault in page by page on every round trip (a cost of this
    process that would land in the bridge's figures)."""
    with contextlib.suppress(OSError, AttributeError):
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
        libc.mallopt(-4, 0)  # M_MMAP_MAX: no mappings
        libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD: keep freed memory


def fast_unmask(folder):
    """A compiled replacement for the websockets library's pure-Python
    unmasking, which alone takes hundreds of ms for a reply of a few MiB.
    Large frames are unmasked in place in one copy and kept as a bytearray.
    None without a C compiler."""
    source, library = os.path.join(folder, "unmask.c"), os.path.join(folder, "unmask.so")
    with open(source, "w") as file:
        file.write("#include <stddef.h>\n"
                   "#include <stdint.h>\n"
                   "#include <string.h>\n"
                   "void unmask(unsigned char *data, size_t size, const unsigned char *mask) {\n"
                   "    unsigned char eight[8];\n"
                   "    for (int i = 0; i < 8; ++i) eight[i] = mask[i & 3];\n"
                   "    uint64_t word, key;\n"
                   "    memcpy(&key, eight, 8);\n"
                   "    size_t i = 0;\n"
                   "    for (; i + 8 <= size; i += 8) {\n"
                   "        memcpy(&word, data + i, 8);\n"
                   "        word ^= key;\n"
                   "        memcpy(data + i, &word, 8);\n"
                   "    }\n"
                   "    for (; i < size; ++i) data[i] ^= mask[i & 3];\n"
                   "}\n")
    try:
        subprocess.run(["cc", "-O3", "-shared", "-fPIC", "-o", library, source], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    function = ctypes.CDLL(library).unmask
    function.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
    function.restype = None

    def apply_mask(data, mask):
        if len(mask) != 4:
            raise ValueError("mask must contain 4 bytes")
        out = bytearray(data)
        if out:
            target = (ctypes.c_char * len(out)).from_buffer(out)
            function(ctypes.addressof(target), len(out), bytes(mask))
            del target
        # Control frames stay bytes: the library looks their payloads up in dicts.
        return out if len(out) >= LARGE_FRAME else bytes(out)

    return apply_mask


# -------------------------------------------------------------------- nginx

class Device:
    def __init__(self, port, root, reads_body):
        self.port, self.root, self.reads_body = port, root, reads_body
        self.log = os.path.join(root, "upload.log")
        self.log_offset = 0

    def check_uploads(self, count, size):
        """The /upload requests logged since the last check: `count` of them,
        each answered 200 and (when nginx reads the body) at least `size`
        bytes long."""
        deadline = time.monotonic() + 2.0  # nginx logs a request after it has answered
        while True:
            with open(self.log, "rb") as file:
                file.seek(self.log_offset)
                text = file.read()
            lines = text.splitlines()
            if len(lines) >= count or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.log_offset += len(text)
        if len(lines) != count:
            raise BenchmarkError(f"nginx logged {len(lines)} uploads, expected {count}")
        for line in lines:
            status, length = line.decode().split()
            if status != "200" or (self.reads_body and int(length) < size):
                raise BenchmarkError(f"nginx logged an upload answered {status} after "
                                     f"{length} bytes, expected 200 after {size}+")


@contextlib.contextmanager
def nginx_device(body):
    """nginx on a free loopback port serving `body` as /big.bin and taking
    POSTs at /upload; yields a Device."""
    with tempfile.TemporaryDirectory(prefix="halvern-nginx-") as root:
        os.chmod(root, 0o755)  # nginx's worker may run as another user (root starts it as nobody)
        os.mkdir(os.path.join(root, "www"))
        with open(os.path.join(root, "www", GET_TARGET), "wb") as file:
            file.write(body)
        os.chmod(os.path.join(root, "www", GET_TARGET), 0o644)
        reads_body = os.path.exists(ECHO_MODULE)
        port = rb.free_port()
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as file:
            server = UPLOAD_SERVER.format(
                root=root, port=port, post_target=POST_TARGET,
                upload_body=UPLOAD_BY_ECHO if reads_body else UPLOAD_BY_RETURN)
            file.write(rb.nginx_conf(
                root, server, main=f"load_module {ECHO_MODULE};\n" if reads_body else "",
                http="    log_format sizes '$status $request_length';\n"))
        process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", root, "-e", os.path.join(root, "error.log"), "-c", conf],
            stdin=subprocess.DEVNULL)
        try:
            rb.wait_for_listener(port, process, "nginx")
            yield Device(port, root, reads_body)
        finally:
            rb.stop_process(process, signal.SIGQUIT)  # graceful shutdown of master and worker


# ------------------------------------------------------------------- server

class BinaryMessage(bytes):
    """A message that came in binary frames."""


class RawProtocol(WebSocketServerProtocol):
    """The library's server side, taking text messages in as their UTF-8 bytes
    (compared with the expected bytes, they need no decoding) and sending
    prepared UTF-8 bytes as a text frame without copying them into a frame
    first."""

    async def read_message(self):
        frame = await self.read_data_frame(max_size=self.max_size)
        if frame is None:
            return None
        if frame.opcode not in (OP_TEXT, OP_BINARY):
            raise ProtocolError("unexpected opcode")
        text, parts = frame.opcode == OP_TEXT, [frame.data]
        while not frame.fin:
            frame = await self.read_data_frame(max_size=self.max_size)
            if frame is None:
                raise ProtocolError("incomplete fragmented message")
            if frame.opcode != OP_CONT:
                raise ProtocolError("unexpected opcode")
            parts.append(frame.data)
        data = parts[0] if len(parts) == 1 else b"".join(parts)
        return data if text else BinaryMessage(data)

    async def send_text(self, data):
        """Sends `data`, UTF-8 bytes, as one text frame."""
        await self.ensure_open()
        size = len(data)
        if size < 126:
            header = struct.pack("!BB", 0x81, size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 127, size)
        self.transport.write(header)
        # In slices, each written once the send buffer has room: what the socket
        # does not take at once is copied into a small buffer, not a large new one.
        view = memoryview(data)
        for start in range(0, size, SEND_SLICE):
            self.transport.write(view[start:start + SEND_SLICE])
            await self.drain()


class Server(rb.CentralServer):
    """The central server: sends request messages and checks their replies."""

    def __init__(self):
        super().__init__()
        self.number = 0

    async def round_trip(self, tail, expected_body, timeout):
        """Sends one request message (a fresh id, then `tail`, bytes) and waits
        for its reply; it must carry status 200 and `expected_body` (UTF-8
        bytes). Seconds."""
        self.number += 1
        request_id = str(self.number)
        message = b'{"requestId":"' + request_id.encode() + tail
        started = time.perf_counter()
        await self.websocket.send_text(message)
        try:
            reply = await asyncio.wait_for(self.websocket.recv(), timeout)
        except asyncio.TimeoutError:
            raise BenchmarkError(f"no reply to request {request_id} within {timeout:.0f} s")
        except websockets.ConnectionClosed as closed:
            raise BenchmarkError(f"the link closed at request {request_id}: {closed}")
        elapsed = time.perf_counter() - started
        del message
        head = (request_id.rjust(10) + "200").encode()
        if isinstance(reply, BinaryMessage) or len(reply) != len(head) + len(expected_body) \
                or not reply.startswith(head) or not reply.endswith(expected_body):
            kind = "binary" if isinstance(reply, BinaryMessage) else "text"
            raise BenchmarkError(
                f"wrong reply to request {request_id}: a {kind} message starting "
                f"{bytes(reply[:13])!r} (expected {head!r}), {len(reply) - 13} bytes of body "
                f"with hash {digest(reply[13:])}, expected {len(expected_body)} with hash "
                f"{digest(expected_body)}")
        return elapsed


# ----------------------------------------------------------------- stand-in

def stand_in():
    """A stand-in for the bridge, for the harness floor: connects to the
    central server and answers every request message at once with a prepared
    frame, the GET's expected body for a message without content, "ok"
    otherwise. Its frames carry the mask 0 (valid, and nothing to compute)."""
    keep_heap_memory()
    reply_body = cp1252_to_utf8(get_body())
    sock = socket.create_connection(("127.0.0.1", rb.SERVER_PORT), rb.START_TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(f"GET /?devices={rb.DEVICE_NAME} HTTP/1.1\r\nHost: 127.0.0.1:{rb.SERVER_PORT}\r\n"
                 f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                 f"Sec-WebSocket-Version: 13\r\n\r\n".encode())
    pending = b""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(65536)
        if not chunk:
            return 1
        pending += chunk
    response, pending = pending.split(b"\r\n\r\n", 1)
    if b" 101 " not in response.split(b"\r\n", 1)[0]:
        return 1
    sock.settimeout(None)
    buffer = bytearray(66 * MIB)
    view = memoryview(buffer)

    def read(size):
        nonlocal pending
        taken = min(size, len(pending))
        view[:taken] = pending[:taken]
        pending = pending[taken:]
        while taken < size:
            got = sock.recv_into(view[taken:size])
            if not got:
                raise EOFError
            taken += got
        return view[:size]

    def frame_header(size):
        if size < 126:
            return struct.pack("!BB", 0x81, 0x80 | size) + b"\0\0\0\0"
        if size < 65536:
            return struct.pack("!BBH", 0x81, 0x80 | 126, size) + b"\0\0\0\0"
        return struct.pack("!BBQ", 0x81, 0x80 | 127, size) + b"\0\0\0\0"

    content_empty = b'"content":""}'
    try:
        while True:
            first, second = bytes(read(2))
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", read(8))[0]
            payload = read(size)
            if first & 0x0F == 0x8:  # close: answer it and end
                sock.sendall(b"\x88\x82\0\0\0\0" + bytes(payload[:2]) if size >= 2
                             else b"\x88\x80\0\0\0\0")
                return 0
            if first & 0x0F not in (0x1, 0x2):
                continue
            start = len(b'{"requestId":"')
            request_id = bytes(buffer[start:buffer.index(b'"', start, size)])
            body = reply_body if bytes(buffer[size - len(content_empty):size]) == content_empty \
                else b"ok"
            head = request_id.rjust(10) + b"200"
            sock.sendall(frame_header(len(head) + len(body)) + head)
            sock.sendall(body)
    except (EOFError, OSError):
        return 0


@contextlib.contextmanager
def stand_in_process():
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--stand-in"],
                               stdin=subprocess.DEVNULL)
    try:
        yield process
    finally:
        rb.stop_process(process)


# -------------------------------------------------------------- measurement

def summary(times):
    return {"median": statistics.median(times) * 1e3, "min": min(times) * 1e3,
            "times": [value * 1e3 for value in times]}


async def alternate(server, pid, bridge_step, direct_step, requests, warmup):
    """`warmup` untimed pairs, then `requests` of each in alternating blocks;
    returns bridge and direct summaries and the bridge's CPU ms per request."""
    for _ in range(warmup):
        await bridge_step()
        direct_step()
    bridge_times, direct_times, cpu = [], [], 0.0
    while len(bridge_times) < requests:
        block = min(BLOCK, requests - len(bridge_times))
        before = rb.cpu_seconds(pid)
        for _ in range(block):
            bridge_times.append(await bridge_step())
        cpu += rb.cpu_seconds(pid) - before
        for _ in range(block):
            direct_times.append(direct_step())
    return summary(bridge_times), summary(direct_times), cpu / requests * 1e3


async def connect(server, process):
    """Waits for the bridge (or the stand-in) to connect; returns its resident
    memory a moment later, in KiB."""
    await server.wait_connected(process)
    await asyncio.sleep(SETTLE)
    return rb.memory_kib(process.pid)[0]


async def wait_gone(server):
    await asyncio.wait_for(server.closed.wait(), rb.START_TIMEOUT)


async def run_get_and_post(args, server, device, folder, bodies):
    """Cases 1 and 2 in one bridge process."""
    results = {}
    with rb.bridge(args.binary, device.port, True, folder, sections=RELAY_SECTION) as process:
        results["idle"] = await connect(server, process)
        say(f"bridge connected ({server.path}); GET of {GET_SIZE // MIB} MiB...")
        results["get"] = await alternate(
            server, process.pid,
            lambda: server.round_trip(bodies["get_tail"], bodies["get_reply"], REPLY_TIMEOUT),
            lambda: rb.direct_request(device.port, "GET", GET_TARGET, None, bodies["get"],
                                   REPLY_TIMEOUT),
            args.requests, args.warmup)
        say(f"POST of {POST_SIZE // MIB} MiB...")
        results["post"] = await alternate(
            server, process.pid,
            lambda: server.round_trip(bodies["post_tail"], b"ok", REPLY_TIMEOUT),
            lambda: rb.direct_request(device.port, "POST", POST_TARGET, bodies["post"], b"ok",
                                   REPLY_TIMEOUT),
            args.requests, args.warmup)
        device.check_uploads(2 * (args.requests + args.warmup), POST_SIZE)
        if process.poll() is not None:
            raise BenchmarkError("the bridge ended during the measurement")
        results["peak"] = rb.memory_kib(process.pid)[1]
    return results


async def run_huge(args, server, device, folder, bodies):
    """Case 3 in a bridge process of its own."""
    results = {}
    await wait_gone(server)
    with rb.bridge(args.binary, device.port, True, folder, sections=RELAY_SECTION) as process:
        results["idle"] = await connect(server, process)
        say(f"bridge connected; POST of {HUGE_SIZE // MIB} MiB, {args.huge_requests} times...")
        times = []
        before = rb.cpu_seconds(process.pid)
        for _ in range(args.huge_requests):
            times.append(await server.round_trip(bodies["huge_tail"], b"ok", HUGE_REPLY_TIMEOUT))
        results["cpu"] = (rb.cpu_seconds(process.pid) - before) / args.huge_requests * 1e3
        if process.poll() is not None:
            raise BenchmarkError("the bridge ended during the measurement")
        results["peak"] = rb.memory_kib(process.pid)[1]
    results["bridge"] = summary(times)
    for _ in range(2):  # the first untimed, as the other cases' warm-ups
        results["direct"] = rb.direct_request(device.port, "POST", POST_TARGET, bodies["huge"],
                                           b"ok", HUGE_REPLY_TIMEOUT) * 1e3
    device.check_uploads(args.huge_requests + 2, HUGE_SIZE)
    return results


async def run_floor(args, server, bodies):
    """The same round trips answered by the stand-in; median ms per case."""
    await wait_gone(server)
    say("harness floor: the same round trips answered by a stand-in...")
    floor = {}
    with stand_in_process() as process:
        await connect(server, process)
        cases = [("get", bodies["get_tail"], bodies["get_reply"], args.requests, REPLY_TIMEOUT),
                 ("post", bodies["post_tail"], b"ok", args.requests, REPLY_TIMEOUT)]
        if "huge_tail" in bodies:
            cases.append(("huge", bodies["huge_tail"], b"ok", args.huge_requests,
                          HUGE_REPLY_TIMEOUT))
        for name, tail, expected, requests, timeout in cases:
            for _ in range(args.warmup):
                await server.round_trip(tail, expected, timeout)
            floor[name] = summary([await server.round_trip(tail, expected, timeout)
                                   for _ in range(requests)])["median"]
    return floor


async def run(args, device, bodies, folder):
    server = Server()
    async with websockets.serve(server.handler, "127.0.0.1", rb.SERVER_PORT, ping_interval=None,
                                max_size=None, compression=None, read_limit=READ_LIMIT,
                                write_limit=SEND_BUFFER, create_protocol=RawProtocol):
        results = {"small": await run_get_and_post(args, server, device,
                                                   rb.subfolder(folder, "cases12"), bodies)}
        if not args.no_huge:
            results["huge"] = await run_huge(args, server, device, rb.subfolder(folder, "case3"),
                                             bodies)
        results["floor"] = await run_floor(args, server, bodies)
    return results


# ------------------------------------------------------------------- report

def verdict(ok):
    return "met" if ok else "MISSED"


def report(results, args, device, bodies, unmask, load_before, load_after):
    small, floor = results["small"], results["floor"]
    reads = ("nginx reads each POST body whole (echo module)" if device.reads_body
             else "nginx discards each POST body as it arrives (no echo module)")
    print(f"Large-body benchmark: {args.requests} timed requests per case after {args.warmup} "
          f"warm-ups, alternating blocks of {BLOCK}; nginx as the device on loopback, {reads}; "
          f"direct = the same request from here on a fresh connection (load average "
          f"{load_before[0]:.2f} before, {load_after[0]:.2f} after; {os.cpu_count()} CPUs)")
    print()
    print("| Case | Bridge median | Bridge min | Direct median | Ratio of medians | Target "
          "| Bridge CPU per request | Harness floor (stand-in bridge), median |")
    print("|---|---|---|---|---|---|---|---|")
    get_message = len(bodies["get_reply"]) + 13
    cases = [
        (f"1. GET {GET_SIZE // MIB} MiB binary (a {get_message / MIB:.1f} MiB reply)",
         small["get"], GET_RATIO_TARGET, floor["get"]),
        (f"2. POST {POST_SIZE // MIB} MiB (a {(len(bodies['post_tail']) + 16) / MIB:.1f} MiB "
         f"message)", small["post"], POST_RATIO_TARGET, floor["post"]),
    ]
    for label, (bridge, direct, cpu), target, floor_ms in cases:
        ratio = bridge["median"] / direct["median"]
        print(f"| {label} | {bridge['median']:.1f} ms | {bridge['min']:.1f} ms "
              f"| {direct['median']:.1f} ms | {ratio:.2f}x | <= {target:g}x "
              f"({verdict(ratio <= target)}) | {cpu:.1f} ms | {floor_ms:.1f} ms |")
    huge = results.get("huge")
    if huge:
        bridge = huge["bridge"]
        ratio = bridge["median"] / huge["direct"]
        print(f"| 3. POST {HUGE_SIZE // MIB} MiB (a {(len(bodies['huge_tail']) + 16) / MIB:.1f} "
              f"MiB message), bridge {args.huge_requests}x, direct once after one untimed "
              f"| {bridge['median']:.1f} ms | {bridge['min']:.1f} ms | {huge['direct']:.1f} ms "
              f"| {ratio:.2f}x | <= {HUGE_SECONDS_TARGET * 1e3:g} ms "
              f"({verdict(bridge['median'] <= HUGE_SECONDS_TARGET * 1e3)}) "
              f"| {huge['cpu']:.1f} ms | {floor['huge']:.1f} ms |")
    print()
    print("| Bridge process | Idle RSS, connected, before the first request | Peak RSS (VmHWM) "
          "| Target |")
    print("|---|---|---|---|")
    peak = small["peak"] / 1024
    print(f"| Cases 1 and 2 | {rb.mib(small['idle'])} | {peak:.1f} MiB "
          f"| <= {PEAK_TARGET_MIB:g} MiB ({verdict(peak <= PEAK_TARGET_MIB)}) |")
    if huge:
        peak = huge["peak"] / 1024
        print(f"| Case 3 | {rb.mib(huge['idle'])} | {peak:.1f} MiB "
              f"| <= {HUGE_PEAK_TARGET_MIB:g} MiB ({verdict(peak <= HUGE_PEAK_TARGET_MIB)}) |")
        print()
        print("Case 3, each bridge round trip: "
              + ", ".join(f"{value:.1f} ms" for value in huge["bridge"]["times"]))
    print()
    print("Harness floor: the same round trips answered at once by a stand-in for the bridge "
          "(this script with --stand-in, its own process, replies prepared in advance); what "
          "the central server and the WebSocket leg cost here without any relay work"
          + ("." if unmask else ", with the library's pure-Python unmasking (no C compiler)."))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the HalvernClient executable")
    parser.add_argument("--requests", type=int, default=20,
                        help="timed requests per case, bridge and direct each (20)")
    parser.add_argument("--warmup", type=int, default=3, help="untimed pairs first (3)")
    parser.add_argument("--huge-requests", type=int, default=3,
                        help=f"bridge round trips of the {HUGE_SIZE // MIB} MiB POST (3)")
    parser.add_argument("--no-huge", action="store_true",
                        help=f"skip the {HUGE_SIZE // MIB} MiB POST")
    args = parser.parse_args()
    if args.requests < 1 or args.warmup < 0 or args.huge_requests < 1:
        parser.error("--requests and --huge-requests must be at least 1, --warmup not negative")
    if not os.access(args.binary, os.X_OK):
        parser.error(f"not an executable: {args.binary}")
    return args


def main():
    if sys.argv[1:] == ["--stand-in"]:
        return stand_in()
    args = parse_arguments()
    if rb.port_taken(rb.SERVER_PORT):
        say(f"large-body benchmark failed: port {rb.SERVER_PORT} on 127.0.0.1 is taken by "
            f"another program; the bridge only connects to that port.")
        return 1
    keep_heap_memory()
    bodies = {"get": get_body(), "post": random.Random(2).randbytes(POST_SIZE),
              "get_tail": message_tail(GET_TARGET, "")}
    bodies["get_reply"] = cp1252_to_utf8(bodies["get"])
    bodies["post_tail"] = post_tail(bodies["post"])
    if not args.no_huge:
        bodies["huge"] = random.Random(3).randbytes(HUGE_SIZE)
        bodies["huge_tail"] = post_tail(bodies["huge"])
    load_before = os.getloadavg()
    try:
        with tempfile.TemporaryDirectory(prefix="halvern-large-") as folder:
            unmask = fast_unmask(folder)
            if unmask:
                websockets.legacy.framing.apply_mask = unmask
            else:
                say("no C compiler: the reply frames are unmasked in pure Python (slow)")
            with nginx_device(bodies["get"]) as device:
                results = asyncio.run(run(args, device, bodies, folder))
    except BenchmarkError as error:
        say(f"large-body benchmark failed: {error}")
        return 1
    report(results, args, device, bodies, unmask, load_before, os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
