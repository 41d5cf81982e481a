#!/usr/bin/env bash
# The packages installed, upgraded and purged for real, with dpkg and their
# maintainer scripts, in a copy-on-write copy of this machine: an overlay over
# / in a mount namespace of its own, entered with chroot, so that this
# machine's files and package database stay as they were.
#
#   install_cycle.sh ARCH HALVERN_DEB HALVERN_DESKTOP_DEB   (as root)
#
#  1. A 1.0-style halvern (one package holding the bridge and its window, with
#     the maintainer scripts the packages have: made here from the two new
#     packages' files) installs, its service is enabled as "systemctl enable"
#     enables it and the service's settings file is written.
#  2. The upgrade to the new halvern alone: the bridge runs (the launcher
#     finds its body where it is installed), the service stays enabled, the
#     settings stay, the window's files go with the old package, and the
#     program without its window says which package brings it.
#  3. halvern-desktop added: the window's module, desktop entry and icon are
#     there and the program opens its window (Qt's offscreen platform); then
#     removed again, the bridge still runs.
#  4. From the 1.0-style package again, both new packages in one dpkg call.
#  5. Both purged: nothing of theirs is left, neither a file, nor the settings
#     folder, nor the service's enabled state.
#
# The arm64 packages install as well (their dependencies are this machine's
# arm64 libraries); their program runs under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/../.."

[ $# -eq 3 ] || { echo "usage: $0 ARCH HALVERN_DEB HALVERN_DESKTOP_DEB" >&2; exit 2; }
arch=$1
bridge_deb=$(realpath "$2")
desktop_deb=$(realpath "$3")

if [ -z "${HALVERN_INSTALL_CYCLE_ROOT:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
    echo "skipped: installing packages needs root and a mount namespace"
    exit 0
  fi
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
  HALVERN_INSTALL_CYCLE_ROOT=$scratch/root unshare -m --propagation private \
    "$0" "$arch" "$bridge_deb" "$desktop_deb" && status=0 || status=$?
  exit "$status"
fi

# --- In the mount namespace: the copy of this machine -------------------------
root=$HALVERN_INSTALL_CYCLE_ROOT
scratch=$(dirname "$root")
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# The copy runs no systemd: the maintainer scripts leave systemctl alone, as
# in any chroot, and deb-systemd-helper keeps the units' state in /etc.
rm -rf "$root/run/systemd/system"
mkdir -p "$root/tmp/cycle"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Runs a command in the copy.
in_copy() { chroot "$root" "$@"; }
# Runs the installed program in the copy (under qemu for arm64), with the
# environment variables that come first.
run_program() {
  local env=()
  while [ $# -gt 0 ] && [[ $1 == *=* ]]; do env+=("$1"); shift; done
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    in_copy env "${env[@]}" /usr/bin/HalvernClient "$@"
  else
    in_copy env "${env[@]}" qemu-aarch64 -L / /usr/bin/HalvernClient "$@"
  fi
}

# The 1.0-style package: the files of both new packages as one package named
# halvern, version 1.0, with halvern's maintainer scripts and the dependencies
# of both (but the window's on halvern).
old=$scratch/old
mkdir -p "$old/DEBIAN"
dpkg-deb -x "$bridge_deb" "$old"
dpkg-deb -x "$desktop_deb" "$old"
rm -rf "$old/usr/share/doc/halvern-desktop" "$old/usr/share/lintian/overrides/halvern-desktop"
dpkg-deb -e "$bridge_deb" "$scratch/control"
cp "$scratch/control"/{postinst,prerm,postrm} "$old/DEBIAN/"
depends=$(printf '%s, %s' "$(dpkg-deb -f "$bridge_deb" Depends)" \
  "$(dpkg-deb -f "$desktop_deb" Depends | sed 's/halvern (= [^)]*), //')")
cat >"$old/DEBIAN/control" <<CONTROL
Package: halvern
Version: 1.0
Architecture: $arch
Maintainer: $(dpkg-deb -f "$bridge_deb" Maintainer)
Depends: $depends
Section: net
Priority: optional
Description: bridge between a central server and local HTTP devices (1.0)
 The package as it was before the window had a package of its own.
CONTROL
dpkg-deb --root-owner-group -b "$old" "$root/tmp/cycle/halvern_1.0.deb" >/dev/null
cp "$bridge_deb" "$root/tmp/cycle/halvern.deb"
cp "$desktop_deb" "$root/tmp/cycle/halvern-desktop.deb"

settings=/var/lib/halvern/HalvernClient.ini
enabled_link=/etc/systemd/system/multi-user.target.wants/halvern.service
window_module=/usr/lib/halvern/desktop/halvern-window.so
desktop_entry=/usr/share/applications/halvern.desktop
window_files=("$window_module" "$desktop_entry" /usr/share/icons/hicolor/scalable/apps/halvern.svg)

install_old() {
  in_copy dpkg -i /tmp/cycle/halvern_1.0.deb >/dev/null
  systemctl --root="$root" enable halvern.service 2>/dev/null
  in_copy sh -c "mkdir -p /var/lib/halvern && printf '[server]\naddress=bridge.example\nactive=1\n' >$settings"
  [ -L "$root$enabled_link" ] || fail "1.0: the service is not enabled"
}
expect_files() {
  local want=$1
  shift
  for file in "$@"; do
    if [ "$want" = present ]; then
      [ -e "$root$file" ] || fail "$file is missing"
    else
      [ ! -e "$root$file" ] || fail "$file is still there"
    fi
  done
}
expect_bridge() {
  local version
  version=$(run_program --version) || fail "the installed program does not run"
  [ "$version" = "HalvernClient $(dpkg-deb -f "$bridge_deb" Version)" ] || fail "--version says $version"
  [ "$(systemctl --root="$root" is-enabled halvern.service)" = enabled ] ||
    fail "the service is no longer enabled"
  grep -qx "address=bridge.example" "$root$settings" || fail "the service's settings were lost"
}
# What the program says when asked for its window with a display; it is ended
# after its first lines.
window_lines() {
  printf '[server]\naddress=\nactive=0\n' >"$root/tmp/cycle/site.ini"
  run_program QT_QPA_PLATFORM=offscreen HOME=/tmp/cycle --settings /tmp/cycle/site.ini \
    >"$root/tmp/cycle/out.txt" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -q "settings file" "$root/tmp/cycle/out.txt" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  cat "$root/tmp/cycle/out.txt"
}

echo "1.0-style halvern installed, its service enabled"
install_old
expect_files present "${window_files[@]}"

echo "upgraded to halvern $(dpkg-deb -f "$bridge_deb" Version) alone"
in_copy dpkg -i /tmp/cycle/halvern.deb >/dev/null
expect_bridge
expect_files absent "${window_files[@]}"
said=$(window_lines)
grep -q "the window is not installed (it comes with the package halvern-desktop), running headless" \
  <<<"$said" || fail "without halvern-desktop: $said"

echo "halvern-desktop added, then removed"
in_copy dpkg -i /tmp/cycle/halvern-desktop.deb >/dev/null
expect_files present "${window_files[@]}"
said=$(window_lines)
! grep -q "running headless" <<<"$said" || fail "with halvern-desktop: $said"
in_copy dpkg -r halvern-desktop >/dev/null
expect_files absent "${window_files[@]}"
expect_bridge

echo "from 1.0 again, both packages at once"
in_copy dpkg --purge halvern >/dev/null
install_old
in_copy dpkg -i /tmp/cycle/halvern.deb /tmp/cycle/halvern-desktop.deb >/dev/null
expect_bridge
expect_files present "${window_files[@]}"

echo "both purged"
in_copy dpkg --purge halvern-desktop halvern >/dev/null
for package in halvern halvern-desktop; do
  ! in_copy dpkg -s "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg"
done
expect_files absent /usr/bin/HalvernClient /usr/lib/halvern /usr/lib/systemd/system/halvern.service \
  /usr/share/doc/halvern /usr/share/doc/halvern-desktop /var/lib/halvern "$enabled_link" \
  "${window_files[@]}"
echo "install, upgrade and purge passed ($arch)"
