#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# threaded tests under ThreadSanitizer, the Debian package's checks, the arm64
# build's tests under qemu-user and its package's checks, and the Windows
# build's tests, package checks and end-to-end runs (headless and as a
# service) under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh --for test
jobs=$(nproc)

# The tests talk over loopback only, and the bridge's tests need its fixed
# server port 7001. Where we may (root, or unprivileged namespaces), they run
# in a private network namespace, so nothing else on the machine can hold that
# port or see their traffic; elsewhere they skip cleanly when the port is taken.
isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

run_suite() {
  local preset=$1
  echo "=== $preset: configure and build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test ==="
  isolated ctest --preset "$preset" -j "$jobs"
}

run_suite default
run_suite asan

# Every test that crosses threads (label "threads": the app, the toolkit, the
# platform and the WebSocket client) once more under ThreadSanitizer.
echo "=== tsan: configure and build the threaded tests ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target halvern_threaded_tests
echo "=== tsan: test ==="
isolated ctest --preset tsan -j "$jobs" -L threads

# --- The Debian package ------------------------------------------------------
# Packs the default build and checks the package with lintian, dpkg-deb,
# desktop-file-validate, man and systemd-analyze, then runs the unpacked
# program: its settings path rules and a headless relay against the demo peers
# (port 7001, so in the private network namespace). See scripts/check-package.sh.
echo "=== package: build and check ==="
isolated scripts/check-package.sh build/default

# --- arm64 ---------------------------------------------------------------------
# The arm64 build (cross g++, Debian multiarch) with its named subset of tests
# under qemu-user, then its package halvern_<version>_arm64.deb with the same
# checks, the demo's relay end to end under qemu included (port 7001, so in
# the private namespace). See scripts/arm64/test.sh.
isolated scripts/arm64/test.sh

# --- Windows -----------------------------------------------------------------
# The Windows build (mingw-w64, static) and its tests under Wine, with their
# peers on the Linux side (scripts/windows/test.sh; its own network
# namespace); then its zip and installer, checked in a Wine prefix of their
# own; then HalvernClient.exe --headless relaying the demo for real and
# saving its settings at Ctrl+C (port 7001, so in the private namespace).
scripts/windows/test.sh
echo "=== windows: package and check ==="
scripts/windows/package.sh
scripts/windows/check-package.sh
echo "=== windows: end to end under Wine ==="
isolated scripts/windows/end-to-end.sh
echo "=== windows: the service under Wine's service manager ==="
isolated scripts/windows/service-end-to-end.sh
