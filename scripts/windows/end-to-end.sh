#!/usr/bin/env bash
# The Windows program for real, under Wine: HalvernClient.exe --headless,
# with its settings beside it, relays the demo server's requests to the demo
# device over loopback, and at Ctrl+C (SIGINT, which Wine hands to the
# program as a console Ctrl+C) closes the link and writes its settings back.
#
#   scripts/windows/end-to-end.sh [BUILD_DIR]   (default build/windows)
#
# The demo server holds the bridge's fixed port 7001: run this where nothing
# else does (scripts/test.sh runs it in a private network namespace).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/windows}
run_name="end-to-end"
source scripts/windows/scratch-prefix.sh

# Making the prefix takes a while, once: before any peer waits for the bridge.
scripts/windows/wine.sh wineboot -u </dev/null >/dev/null 2>&1
"$wineserver" -w

/usr/bin/python3 -u demo/demo_device.py >"$scratch/device.txt" &
pids+=($!)
await_line "$scratch/device.txt" "^PORT "
device_port=$(awk '/^PORT/ {print $2}' "$scratch/device.txt")

# A site folder as a user makes it: the program and its settings beside it,
# written by a Windows editor (CR LF).
mkdir -p "$scratch/site"
cp "$build/app/HalvernClient.exe" "$scratch/site/"
printf '[devices]\r\ndoor1=http://127.0.0.1:%s\r\n[server]\r\naddress=127.0.0.1\r\nactive=$1\r\n' \
  "$device_port" >"$scratch/site/HalvernClient.ini"

/usr/bin/python3 -u demo/demo_server.py >"$scratch/server.txt" &
server=$!
pids+=("$server")
await_line "$scratch/server.txt" "^demo server listening"

"$PWD/scripts/windows/wine.sh" "$scratch/site/HalvernClient.exe" --headless \
  >"$scratch/out.txt" 2>"$scratch/err.txt" &
bridge=$!
pids+=("$bridge")
# The server ends once it has sent every sample request.
for _ in $(seq 900); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the demo server did not finish: $(cat "$scratch/server.txt")"
kill -INT "$bridge"
for _ in $(seq 300); do kill -0 "$bridge" 2>/dev/null || break; sleep 0.1; done
kill -0 "$bridge" 2>/dev/null && fail "the bridge did not end at Ctrl+C: $(cat "$scratch/err.txt")"
wait "$bridge" || fail "the bridge's exit code $?: $(cat "$scratch/err.txt")"

check_demo_replies "$scratch/server.txt"
grep -q $'^active=1\r$' "$scratch/site/HalvernClient.ini" ||
  fail "settings not written back (or not with CR LF): $(cat -A "$scratch/site/HalvernClient.ini")"
echo "end-to-end: HalvernClient.exe relayed the demo's GET, POST, Windows-1252 body, 404 and unknown device under Wine and saved its settings at Ctrl+C"
