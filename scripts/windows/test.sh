#!/usr/bin/env bash
# Cross-builds the Windows tree (preset "windows") and runs its tests under
# Wine. The tests' peers (Python servers, HTTP devices) run on the Linux side:
# testing/peer_broker.py starts them for the tests (see testing/PeerProcess.h).
# Arguments go to ctest: scripts/windows/test.sh -R json_test
#
# Everything runs in a private network namespace where we may (as
# scripts/test.sh does), so the tests' loopback ports are their own. Wine's
# sockets belong to its wineserver, so the server must be started in that
# namespace too: the tests use a Wine prefix of their own (build/windows/
# wine-prefix, made on first use; HALVERN_WINEPREFIX picks another), whose
# server this script starts, keeps alive across the tests and stops at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

export HALVERN_WINEPREFIX="${HALVERN_WINEPREFIX:-$PWD/build/windows/wine-prefix}"
export WINEPREFIX="$HALVERN_WINEPREFIX" WINEDEBUG="${WINEDEBUG:--all}"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

if [ "${HALVERN_WINDOWS_TEST_STAGE:-}" != run ]; then
  scripts/install-dependencies.sh
  echo "=== windows: configure and build ==="
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)"
  export HALVERN_WINDOWS_TEST_STAGE=run
  if unshare -n -m true 2>/dev/null; then
    export HALVERN_PRIVATE_MOUNTS=1
    exec unshare -n -m sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
  fi
  if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
  fi
  exec "$0" "$@"
fi

# --- Inside the namespace: Wine, the broker, the tests ------------------------
work=$(mktemp -d)
broker=
server=
name_server=
stop() {
  [ -n "$broker" ] && kill "$broker" 2>/dev/null && wait "$broker" || true
  [ -n "$name_server" ] && kill "$name_server" 2>/dev/null && wait "$name_server" || true
  [ -n "$server" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

# Wine's own programs (services.exe and the like) outlive the program that
# started them and keep its standard handles: start them here, on /dev/null,
# not under ctest's pipes. Making the prefix takes a while, once.
echo "=== windows: Wine prefix $WINEPREFIX ==="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  scripts/windows/wine.sh wineboot -u </dev/null >/dev/null 2>&1
  "$wineserver" -w
fi
# A server of this prefix that is already running belongs to another run
# (maybe in another network namespace): leave it alone.
if ! "$wineserver" -p 2>/dev/null; then
  echo "a Wine server already runs for $WINEPREFIX (another test run?);" \
       "wait for it or set HALVERN_WINEPREFIX to another prefix" >&2
  exit 1
fi
server=started
scripts/windows/wine.sh cmd /c exit 0 </dev/null >/dev/null 2>&1

/usr/bin/python3 testing/peer_broker.py --port-file "$work/broker" </dev/null &
broker=$!
for _ in $(seq 300); do
  [ -s "$work/broker" ] && break
  kill -0 "$broker" 2>/dev/null || { echo "the peer broker did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/broker" ] || { echo "the peer broker did not announce its port" >&2; exit 1; }
read -r HALVERN_PEER_BROKER HALVERN_PEER_KEY <"$work/broker"
export HALVERN_PEER_BROKER HALVERN_PEER_KEY

# With mounts of its own, the run has its own name server
# (testing/name_server.py): an unknown name is answered at once, a name under
# silent.halvern.test never, for the tests of bounded name lookups.
if [ -n "${HALVERN_PRIVATE_MOUNTS:-}" ]; then
  /usr/bin/python3 testing/name_server.py 127.0.0.1 </dev/null &
  name_server=$!
  printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:2\n' >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  export HALVERN_SILENT_NAME_SERVER=silent.halvern.test
fi

echo "=== windows: test under Wine ==="
status=0
ctest --preset windows -j "$(nproc)" "$@" || status=$?

# One ctest test runs a whole test program, so a case that skipped (naming
# what Wine or Windows lacks) would hide behind its program's "Passed": list
# them with their reasons.
log=build/windows/Testing/Temporary/LastTest.log
if grep -q '^\[  SKIPPED \] [^ ]* (' "$log" 2>/dev/null; then
  echo "=== windows: cases skipped under Wine ==="
  grep -B1 '^\[  SKIPPED \] [^ ]* (' "$log" | grep -v '^--$'
fi
exit "$status"
