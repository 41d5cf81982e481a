"""Starts the peers of tests that run under Wine, on the Linux side.

A test program built for Windows cannot start and watch a Linux process
itself (Wine starts it, but its waits and exit codes do not work), so its
PeerProcess asks this broker over loopback. Usage:

  peer_broker.py --port-file FILE

It listens on 127.0.0.1 (a free port) and writes "PORT KEY" to FILE once it
accepts connections; the tests find them in HALVERN_PEER_BROKER (the port)
and HALVERN_PEER_KEY. The key keeps other local users from running commands
through the broker.

One connection is one peer. Every line starts with a word that says what it
is, so the peer's data and the control messages never mix:

  test -> broker   {"key": KEY, "argv": [PROGRAM, ARG...]}  (first line only;
                   PROGRAM is a full Linux path)
                   in TEXT      write TEXT and a line end to the peer's stdin
                   signal N     send signal N to the peer
  broker -> test   started PID  (or "failed REASON", then the end)
                   out TEXT     a line of the peer's stdout
                   err TEXT     a line of the peer's stderr
                   eof          the peer's stdout has ended
                   exit N       the peer ended with exit code N
                   killed N     the peer was ended by signal N
                   ok / error REASON    the answer to each in/signal, in order

The test closing its end (or dying) stops the peer: its stdin is closed, it
gets SIGTERM and, if it is still there after STOP_BOUND seconds, SIGKILL.
Once the peer is gone, the broker sends what is left of its output and its
end, and closes the connection, so a test that waits for the close knows the
peer (and the port it held) is gone. A peer never outlives its connection,
and none outlives the broker (SIGTERM or SIGINT stops them all).
"""

import argparse
import asyncio
import json
import os
import secrets
import signal
import sys

STOP_BOUND = 10      # seconds between SIGTERM and SIGKILL
REQUEST_BOUND = 30   # seconds a new connection may take to name its program
DRAIN_BOUND = 2      # seconds to read output left in the pipes of a dead peer
CHUNK = 65536

peers = set()  # the running peers, for the broker's own stop


class Connection:
    """One test's peer: relays its output and the test's commands."""

    def __init__(self, reader, writer, key):
        self.reader = reader
        self.writer = writer
        self.key = key
        self.process = None

    def send(self, word, text=b""):
        if self.writer.is_closing():
            return
        self.writer.write(word + (b" " + text if text else b"") + b"\n")

    async def serve(self):
        try:
            argv = await self.request()
            if argv is None:
                return
            try:
                self.process = await asyncio.create_subprocess_exec(
                    *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                    stderr=asyncio.subprocess.PIPE)
            except OSError as error:
                self.send(b"failed", f"{argv[0]}: {error.strerror}".encode())
                return
            peers.add(self.process)
            self.send(b"started", str(self.process.pid).encode())
            output = [asyncio.create_task(self.relay(self.process.stdout, b"out", b"eof")),
                      asyncio.create_task(self.relay(self.process.stderr, b"err", None))]
            ended = asyncio.create_task(self.report_end())
            try:
                await self.commands()
            finally:  # whatever ended the commands, the peer ends with them
                await self.stop()
                await ended
                await asyncio.wait(output, timeout=DRAIN_BOUND)
                for task in output:
                    task.cancel()
        finally:
            if self.process is not None:
                peers.discard(self.process)
            await self.close()

    async def request(self):
        """The program to run, or None (after saying why) for a bad request."""
        try:
            line = await asyncio.wait_for(self.reader.readline(), REQUEST_BOUND)
            request = json.loads(line)
        except (asyncio.TimeoutError, ValueError, ConnectionError):
            self.send(b"failed", b"no request line")
            return None
        if not isinstance(request, dict) or not secrets.compare_digest(
                str(request.get("key", "")), self.key):
            self.send(b"failed", b"wrong key")
            return None
        argv = request.get("argv")
        if (not isinstance(argv, list) or not argv or
                not all(isinstance(arg, str) for arg in argv) or
                not os.path.isabs(argv[0])):
            self.send(b"failed", b"argv must be a list of texts led by a full path")
            return None
        return argv

    async def relay(self, stream, word, end_word):
        pending = b""
        while True:
            chunk = await stream.read(CHUNK)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                self.send(word, line)
            await self.drain()
        if pending:
            self.send(word, pending)
        if end_word:
            self.send(end_word)
        await self.drain()

    async def report_end(self):
        code = await self.process.wait()
        if code >= 0:
            self.send(b"exit", str(code).encode())
        else:
            self.send(b"killed", str(-code).encode())
        await self.drain()

    async def commands(self):
        """Carries out the test's commands until it closes its end."""
        while True:
            try:
                line = await self.reader.readline()
            except (ConnectionError, ValueError):  # ValueError: a line beyond the limit
                return
            if not line.endswith(b"\n"):
                return
            word, _, text = line[:-1].partition(b" ")
            if word == b"in":
                await self.write_stdin(text)
            elif word == b"signal":
                self.signal(text)
            else:
                self.send(b"error", b"unknown command")
            await self.drain()

    async def write_stdin(self, text):
        try:
            self.process.stdin.write(text + b"\n")
            await self.process.stdin.drain()
            self.send(b"ok")
        except (ConnectionError, OSError):
            self.send(b"error", b"the peer no longer reads its stdin")

    def signal(self, text):
        try:
            number = int(text)
            if self.process.returncode is None:
                self.process.send_signal(number)
            self.send(b"ok")
        except (ValueError, OSError) as error:
            self.send(b"error", f"signal {text!r}: {error}".encode(errors="replace"))

    async def stop(self):
        if self.process.stdin and not self.process.stdin.is_closing():
            self.process.stdin.close()
        await end(self.process)

    async def drain(self):
        try:
            await self.writer.drain()
        except ConnectionError:
            pass

    async def close(self):
        try:
            self.writer.close()
            await self.writer.wait_closed()
        except ConnectionError:
            pass


async def end(process):
    """Ends `process`: SIGTERM, then SIGKILL after STOP_BOUND seconds."""
    if process.returncode is not None:
        return
    try:
        process.terminate()
        await asyncio.wait_for(process.wait(), STOP_BOUND)
    except asyncio.TimeoutError:
        process.kill()
        await process.wait()
    except ProcessLookupError:
        pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    options = parser.parse_args()
    key = secrets.token_hex(16)

    server = await asyncio.start_server(
        lambda r, w: Connection(r, w, key).serve(), "127.0.0.1", 0, limit=1 << 24)
    port = server.sockets[0].getsockname()[1]
    written = options.port_file + ".new"
    with open(written, "w") as file:
        file.write(f"{port} {key}\n")
    os.replace(written, options.port_file)

    stopping = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stopping.set)
    async with server:
        await stopping.wait()
        server.close()
        await asyncio.gather(*(end(process) for process in list(peers)))


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
