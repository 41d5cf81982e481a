#!/usr/bin/env bash
# The Windows service for real, under Wine's service control manager:
# HalvernClient.exe --service install with scratch settings, "sc start
# Halvern", the service relaying the demo server's requests to the demo
# device over loopback (both on the Linux side), "sc stop Halvern" ending it
# the way SIGTERM does on Linux (link closed, settings written back: the
# "active=$1" written here comes back as "active=1"), its status page
# ([status] listen=) answering meanwhile as headless, then
# --service uninstall, after which the manager no longer knows the service.
#
#   scripts/windows/service-end-to-end.sh [BUILD_DIR]   (default build/windows)
#
# What Wine cannot show: the event log (Wine's ReportEvent writes nowhere
# that can be read back), the pre-shutdown and shutdown controls (Wine's
# manager sends neither), the account (Wine runs every service as the one
# user) and the settings folder's rights (Wine keeps but does not enforce
# them), and the refusal without an elevated prompt (under Wine one is
# always an administrator). Unit tests cover our side of each
# (platform/toolkit/service/win/Service_test.cpp).
#
# The demo server holds the bridge's fixed port 7001: run this where nothing
# else does (scripts/test.sh runs it in a private network namespace).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/windows}
run_name="service end-to-end"
source scripts/windows/scratch-prefix.sh
# Wine's programs, on /dev/null: the manager and the service outlive them.
wine() { scripts/windows/wine.sh "$@" </dev/null; }
# The state the manager reports for the service ("RUNNING", "STOPPED"), or
# nothing when it does not know the service.
state() { wine sc query Halvern 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
await_state() {  # up to 30 s
  for _ in $(seq 300); do [ "$(state)" = "$1" ] && return 0; sleep 0.1; done
  fail "the service is not $1 but \"$(state)\""
}

# Making the prefix takes a while, once. Then a persistent wineserver: the
# service manager keeps its services between the commands below.
wine wineboot -u >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p
wine cmd /c exit 0 >/dev/null 2>&1

/usr/bin/python3 -u demo/demo_device.py >"$scratch/device.txt" &
pids+=($!)
await_line "$scratch/device.txt" "^PORT "
device_port=$(awk '/^PORT/ {print $2}' "$scratch/device.txt")

# A loopback port that was free a moment ago, for the status page.
status_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A site folder: the program, and settings written by a Windows editor (CR LF).
mkdir -p "$scratch/site"
cp "$build/app/HalvernClient.exe" "$scratch/site/"
printf '[devices]\r\ndoor1=http://127.0.0.1:%s\r\n[server]\r\naddress=127.0.0.1\r\nactive=$1\r\n[status]\r\nlisten=127.0.0.1:%s\r\n' \
  "$device_port" "$status_port" >"$scratch/site/service.ini"
program=$(wine winepath -w "$scratch/site/HalvernClient.exe" | tr -d '\r')
settings=$(wine winepath -w "$scratch/site/service.ini" | tr -d '\r')

echo "--- --service install --settings $settings"
wine "$scratch/site/HalvernClient.exe" --service install --settings "$settings" \
  >"$scratch/install.txt" 2>&1 || fail "install: $(cat "$scratch/install.txt")"
cat "$scratch/install.txt"
grep -q "installed the service Halvern" "$scratch/install.txt" || fail "install said nothing"
wine sc query Halvern >"$scratch/query.txt" 2>&1 || fail "not installed: $(cat "$scratch/query.txt")"
[ "$(state)" = STOPPED ] || fail "installed but \"$(state)\""
# A second install changes nothing and says why.
if wine "$scratch/site/HalvernClient.exe" --service install >"$scratch/again.txt" 2>&1; then
  fail "a second install succeeded"
fi
grep -q "installed already" "$scratch/again.txt" || fail "second install: $(cat "$scratch/again.txt")"

/usr/bin/python3 -u demo/demo_server.py >"$scratch/server.txt" &
server=$!
pids+=("$server")
await_line "$scratch/server.txt" "^demo server listening"

echo "--- sc start Halvern"
wine sc start Halvern >/dev/null 2>&1 || fail "sc start failed"
await_state RUNNING
for _ in $(seq 300); do
  curl -sf "http://127.0.0.1:$status_port/metrics" >"$scratch/metrics.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "^halvern_" "$scratch/metrics.txt" || fail "no status page on port $status_port"
# The server ends once it has sent every sample request.
for _ in $(seq 900); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the demo server did not finish: $(cat "$scratch/server.txt")"

echo "--- sc stop Halvern"
wine sc stop Halvern >/dev/null 2>&1 || fail "sc stop failed"
await_state STOPPED
check_demo_replies "$scratch/server.txt"
grep -q $'^active=1\r$' "$scratch/site/service.ini" ||
  fail "settings not written back at stop: $(cat -A "$scratch/site/service.ini")"

echo "--- --service uninstall"
wine "$scratch/site/HalvernClient.exe" --service uninstall >"$scratch/uninstall.txt" 2>&1 ||
  fail "uninstall: $(cat "$scratch/uninstall.txt")"
cat "$scratch/uninstall.txt"
if wine sc query Halvern >/dev/null 2>&1; then fail "the service is still installed"; fi
echo "service end-to-end: the service relayed the demo's GET, POST, Windows-1252 body, 404 and unknown device under Wine's service manager, served its status page, saved its settings at sc stop, and was removed"
