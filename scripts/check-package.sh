#!/usr/bin/env bash
# Builds the Debian packages (halvern, the bridge; halvern-desktop, its
# window) and checks them with Debian's own tools, then runs the unpacked
# program:
#
#   scripts/check-package.sh [BUILD_DIR]   (default build/default, packed as is)
#   scripts/check-package.sh --arch arm64 [BUILD_DIR]   the arm64 packages of a
#                                          cross build (default build/arm64)
#
#  1. lintian: no error or warning (overrides, each justified, in
#     packaging/lintian-overrides and lintian-overrides-desktop)
#  2. dpkg-deb --contents: exactly packaging/contents-<package>.txt (mode,
#     owner, path); halvern's Depends without any package of Qt, X11, GL or
#     fonts, halvern-desktop's with halvern of the same version and Qt
#  3. desktop-file-validate on the desktop entry
#  4. man --warnings on the manual page
#  5. systemd-analyze verify on the unit (skipped where it cannot run)
#  6. the program unpacked with dpkg -x into a scratch root: --help; its
#     settings in the user's configuration folder (HOME and XDG_CONFIG_HOME
#     pointed at scratch folders), made at the first save; a headless relay
#     of the demo's requests with --settings in a scratch folder, under the
#     unit's seccomp sandbox (packaging/testing/unit_sandbox.py)
#  7. install, upgrade from a 1.0-style package and purge, for real, in a
#     copy-on-write copy of this machine (packaging/testing/install_cycle.sh)
#
# The arm64 packages get the same checks; their program runs under qemu-user
# with the multiarch loader and libraries (qemu-aarch64 -L /), and its relay
# runs without the seccomp sandbox: the filter would apply to qemu's own
# system calls on this machine, and qemu's translator needs the
# writable-and-executable memory that the unit forbids. The unit file is the
# same in both packages, so the amd64 check covers it.
#
# The relay uses the bridge's fixed port 7001: run it where nothing else holds
# that port (scripts/test.sh runs it in a private network namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

arch=$(dpkg --print-architecture)
if [ "${1:-}" = "--arch" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--arch arm64] [BUILD_DIR]" >&2; exit 2; }
  arch=$2
  shift 2
fi
# How the unpacked program is started: natively, or under qemu-user.
run=()
case $arch in
  "$(dpkg --print-architecture)") build=${1:-build/default} ;;
  arm64) build=${1:-build/arm64}; run=(qemu-aarch64 -L /) ;;
  *) echo "$0: no checks for the architecture $arch" >&2; exit 2 ;;
esac

mapfile -t debs < <(scripts/package.sh --arch "$arch" "$build" | tail -n 2)
deb=${debs[0]}
desktop_deb=${debs[1]}
echo "packages: $deb $desktop_deb"
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Waits up to 30 s (a bound for a broken program, not a measurement) until
# the file holds a line matching the pattern.
await_line() {
  local file=$1 pattern=$2
  for _ in $(seq 300); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line \"$pattern\" in $file: $(cat "$file" 2>/dev/null)"
}

echo "--- lintian"
status=0
lintian --fail-on error,warning "$deb" "$desktop_deb" >"$scratch/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$scratch/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian"

echo "--- dpkg-deb --contents and dependencies"
for package in "$deb" "$desktop_deb"; do
  name=$(dpkg-deb -f "$package" Package)
  dpkg-deb --contents "$package" | awk '{print $1, $2, $6}' >"$scratch/contents.txt"
  diff -u "packaging/contents-$name.txt" "$scratch/contents.txt" || fail "$name's files differ"
done
depends=$(dpkg-deb -f "$deb" Depends)
desktop_depends=$(dpkg-deb -f "$desktop_deb" Depends)
echo "halvern: $depends"
echo "halvern-desktop: $desktop_depends"
if grep -Eio "[a-z0-9.+-]*(qt|x11|libx|xcb|gl|egl|font|wayland)[a-z0-9.+-]*" <<<"$depends"; then
  fail "halvern depends on a desktop library"
fi
version=$(dpkg-deb -f "$deb" Version)
grep -q "halvern (= $version)" <<<"$desktop_depends" || fail "halvern-desktop does not need its halvern"
grep -q "libqt6widgets6" <<<"$desktop_depends" || fail "halvern-desktop does not need Qt"

root=$scratch/root
dpkg -x "$deb" "$root"
dpkg -x "$desktop_deb" "$root"
# The launcher finds its body in /usr/lib/halvern: here, in the scratch root.
export LD_LIBRARY_PATH=$root/usr/lib/halvern

echo "--- desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/halvern.desktop" || fail "desktop entry"

echo "--- man --warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
  "$root/usr/share/man/man1/HalvernClient.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page: $warnings"

echo "--- systemd-analyze verify"
# The unit names /usr/bin/HalvernClient, which exists only in the scratch
# root: verify a copy that points there, with the manual page found there.
printf '[Service]\nExecStart=/bin/true\n' >"$scratch/probe.service"
if systemd-analyze verify "$scratch/probe.service" >/dev/null 2>&1; then
  sed "s|/usr/bin/HalvernClient|$root/usr/bin/HalvernClient|" \
    "$root/usr/lib/systemd/system/halvern.service" >"$scratch/halvern.service"
  MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/halvern.service" ||
    fail "systemd-analyze verify"
else
  echo "skipped: systemd-analyze cannot verify units on this machine"
fi

echo "--- the unpacked program"
program=$root/usr/bin/HalvernClient
"${run[@]}" "$program" --help >"$scratch/help.txt"
grep -q -- "--settings PATH" "$scratch/help.txt" || fail "--help lists no --settings"

# Runs the unpacked program headless with the environment given (env(1)'s
# words) until it shows its state, then ends it with SIGTERM; its standard
# error lands in $scratch/err.txt.
run_until_shown() {
  env "$@" "${run[@]}" "$program" --headless >"$scratch/out.txt" 2>"$scratch/err.txt" &
  local pid=$!
  pids+=("$pid")
  await_line "$scratch/out.txt" "^Halvern: off"
  kill -TERM "$pid"
  wait "$pid" || fail "exit code $?: $(cat "$scratch/err.txt")"
}

new_settings=$'[server]\naddress=\nactive=0'
for case in xdg home; do
  mkdir -p "$scratch/$case/home"
  if [ "$case" = xdg ]; then
    settings=$scratch/$case/config/halvern/HalvernClient.ini
    run_until_shown HOME="$scratch/$case/home" XDG_CONFIG_HOME="$scratch/$case/config"
  else
    settings=$scratch/$case/home/.config/halvern/HalvernClient.ini
    run_until_shown -u XDG_CONFIG_HOME HOME="$scratch/$case/home"
  fi
  grep -qx "HalvernClient: settings file $settings" "$scratch/err.txt" ||
    fail "$case: not the settings file $settings: $(cat "$scratch/err.txt")"
  [ "$(cat "$settings")" = "$new_settings" ] || fail "$case: $settings not written"
  [ "$(stat -c %a "$(dirname "$settings")")" = 700 ] || fail "$case: settings folder not 0700"
done
echo "settings in \$XDG_CONFIG_HOME/halvern and ~/.config/halvern: made at the first save"

echo "--- a headless relay against the demo peers"
/usr/bin/python3 -u demo/demo_device.py >"$scratch/device.txt" &
pids+=($!)
await_line "$scratch/device.txt" "^PORT "
device_port=$(awk '/^PORT/ {print $2}' "$scratch/device.txt")
mkdir -p "$scratch/site"
cat >"$scratch/site/bridge.ini" <<INI
[devices]
door1=http://127.0.0.1:$device_port
[server]
address=127.0.0.1
active=1
INI
/usr/bin/python3 -u demo/demo_server.py >"$scratch/server.txt" &
server=$!
pids+=("$server")
await_line "$scratch/server.txt" "^demo server listening"
# Under the service's own system-call filter, address families and ban on
# writable-and-executable memory, as systemd would set them up (natively).
sandbox=(/usr/bin/python3 packaging/testing/unit_sandbox.py "$root/usr/lib/systemd/system/halvern.service")
where="in the unit's seccomp sandbox"
if [ ${#run[@]} -gt 0 ]; then
  sandbox=("${run[@]}")
  where="under ${run[*]}"
fi
"${sandbox[@]}" "$program" --headless --settings "$scratch/site/bridge.ini" \
  >"$scratch/out.txt" 2>"$scratch/err.txt" &
bridge=$!
pids+=("$bridge")
# The server ends once it has sent every sample request.
for _ in $(seq 600); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$bridge"
wait "$bridge" || fail "the bridge's exit code $?"
for reply in "1] status 200" "2] status 200" "3] status 200" "4] status 404"; do
  grep -q "reply: id \[ *$reply" "$scratch/server.txt" ||
    fail "no reply \"$reply\": $(cat "$scratch/server.txt")"
done
grep -qx "HalvernClient: settings file $scratch/site/bridge.ini" "$scratch/err.txt" ||
  fail "relay: not its settings file: $(cat "$scratch/err.txt")"
grep -qx "active=1" "$scratch/site/bridge.ini" || fail "relay: settings not written back"
echo "relayed the demo's GET, POST, Windows-1252 body and 404 $where"

echo "--- install, upgrade and purge"
unset LD_LIBRARY_PATH
packaging/testing/install_cycle.sh "$arch" "$deb" "$desktop_deb"

cd "$here"
echo "package checks passed: $deb $desktop_deb"
