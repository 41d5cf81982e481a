#!/usr/bin/env bash
# The arm64 build, cross-compiled with Debian's g++-aarch64-linux-gnu against
# the :arm64 libraries (preset arm64, cmake/aarch64-linux-gnu.cmake), and its
# tests under qemu-user (qemu-aarch64 -L /, the cross-compiling emulator).
#
#   scripts/arm64/test.sh
#
# Emulated, the tree builds and runs several times slower than natively, so
# CI runs a named subset that stays within its 20 minutes on a 2-core
# machine: the text, base, settings-file, JSON, WebSocket (frames, client,
# link), relay and HTTP client tests. The packaged program is then packed as
# halvern_<version>_arm64.deb and checked like the amd64 package, with the
# demo's relay end to end under qemu (scripts/check-package.sh --arch arm64).
#
# Tests that start our own programs as child processes (the program, its
# settings path, the status page's program test, the toolkit's program
# shell) cannot run here at all: without a binfmt registration, which CI
# cannot make, the kernel will not start an arm64 program for them. The
# package check runs that program under qemu instead.
#
# The relay tests use the bridge's fixed port 7001: run this where nothing
# else holds that port (scripts/test.sh runs it in a private network namespace).
set -euo pipefail
cd "$(dirname "$0")/../.."

TESTS=(
  text_test base_test platform_ini_test json_test
  websocket_detail_test websocket_client_test websocket_link_test
  app_devices_test app_relay_test app_server_test platform_http_test
)

jobs=$(nproc)
started=$SECONDS
echo "=== arm64: configure and build (${TESTS[*]}, the packaged program) ==="
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs" --target "${TESTS[@]}" HalvernClientPackaged halvern_compressed_docs
built=$SECONDS
echo "=== arm64: test under qemu-user ==="
pattern="^($(IFS='|'; echo "${TESTS[*]}"))\$"
ctest --preset arm64 -j "$jobs" -R "$pattern"
tested=$SECONDS
echo "=== arm64: package and check ==="
scripts/check-package.sh --arch arm64 build/arm64
echo "arm64: build $((built - started)) s, tests $((tested - built)) s, package $((SECONDS - tested)) s"
