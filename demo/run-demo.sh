#!/usr/bin/env bash
# Runs the built bridge against the demo server and a demo device on loopback.
#   demo/run-demo.sh BRIDGE_BINARY            headless: relays the sample requests, then stops
#   demo/run-demo.sh BRIDGE_BINARY --window   the real window against the same demo; close it to stop
set -euo pipefail
bridge=$(realpath "$1")
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The bridge reads its settings from an ini file beside its executable.
cp "$bridge" "$work/HalvernClient"

/usr/bin/python3 "$here/demo_device.py" >"$work/device.out" &
pids+=($!)
for _ in $(seq 50); do grep -q PORT "$work/device.out" 2>/dev/null && break; sleep 0.1; done
device_port=$(awk '/PORT/ {print $2}' "$work/device.out")

cat >"$work/HalvernClient.ini" <<INI
[devices]
door1=http://127.0.0.1:$device_port
camera2=http://127.0.0.1:$device_port/cam
[server]
address=127.0.0.1
active=1
INI

server_args=()
[ "$mode" = "--window" ] && server_args+=(--stay)
/usr/bin/python3 -u "$here/demo_server.py" "${server_args[@]}" &
server=$!
pids+=($server)
sleep 0.5

if [ "$mode" = "--window" ]; then
  echo "Opening the window; close it to end the demo."
  "$work/HalvernClient"
else
  "$work/HalvernClient" --headless &
  pids+=($!)
  bridge_pid=$!
  # The server exits once every sample request has been answered (or not).
  timeout 60 tail --pid="$server" -f /dev/null || true
  kill -TERM "$bridge_pid" 2>/dev/null || true
  wait "$bridge_pid" 2>/dev/null || true
  echo "Settings written back at exit:"
  cat "$work/HalvernClient.ini"
fi
