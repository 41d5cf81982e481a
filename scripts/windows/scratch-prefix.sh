# Sourced by the end-to-end scripts: a scratch folder with a Wine prefix of
# its own, whose wineserver starts in the caller's network namespace (which
# Wine's sockets then belong to), the peers the caller starts (pids), and a
# cleanup at exit that stops them, the wineserver, and removes the folder.
# The caller sets `run_name` (for its messages) before sourcing it.
scratch=$(mktemp -d)
export HALVERN_WINEPREFIX="$scratch/prefix" WINEPREFIX="$scratch/prefix"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "$run_name: $*" >&2; exit 1; }
await_line() {  # file, pattern: up to 30 s
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "no \"$2\" in $1: $(cat "$1")"
}
# Fails unless the demo server's log ($1) shows the reply to each of its
# requests but the invalid target: GET, POST, Windows-1252 body, 404 and
# unknown device.
check_demo_replies() {
  for reply in "1] status 200" "2] status 200" "3] status 200" "4] status 404" "6] status 404"; do
    grep -q "reply: id \[ *$reply" "$1" || fail "no reply \"$reply\": $(cat "$1")"
  done
}
