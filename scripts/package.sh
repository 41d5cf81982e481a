#!/usr/bin/env bash
# Builds the Debian package halvern_<version>_<arch>.deb with CPack and prints
# its path as the last line.
#
#   scripts/package.sh             an optimised build of its own in build/package
#   scripts/package.sh BUILD_DIR   packs a configured build, build/default say
#
# The package holds the packaged build of HalvernClient (settings in the user's
# configuration folder), its service unit, desktop entry, icon, manual page,
# copyright and changelog; its dependencies come from dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHALVERN_BUILD_TESTS=OFF -DHALVERN_WITH_QT=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target HalvernClientPackaged halvern_compressed_docs
rm -f "$build"/halvern_*.deb
# CPack installs into a staging folder of its own and strips the program there.
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/halvern_*.deb
