#!/usr/bin/env bash
# Builds the Debian packages halvern_<version>_<arch>.deb (the bridge, headless)
# and halvern-desktop_<version>_<arch>.deb (its window) with CPack and prints
# their paths as the last two lines, the bridge's first.
#
#   scripts/package.sh                         amd64: an optimised build of its own in build/package
#   scripts/package.sh BUILD_DIR               packs a configured build, build/default say
#   scripts/package.sh --arch arm64            arm64 (cross-compiled): build/package-arm64
#   scripts/package.sh --arch arm64 BUILD_DIR  packs a configured arm64 build, build/arm64 say
#
# halvern holds the packaged build of HalvernClient (settings in the user's
# configuration folder), its service unit, manual page, copyright and
# changelog; halvern-desktop the window module, desktop entry and icon. Their
# dependencies come from dpkg-shlibdeps, which reads them from the installed
# packages of the packages' architecture.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
if [ "${1:-}" = "--arch" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--arch amd64|arm64] [BUILD_DIR]" >&2; exit 2; }
  arch=$2
  shift 2
fi

configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVERN_BUILD_TESTS=OFF -DHALVERN_WITH_QT=ON)
case $arch in
  "$(dpkg --print-architecture)") build=${1:-build/package} ;;
  arm64)
    build=${1:-build/package-arm64}
    configure+=(--toolchain cmake/aarch64-linux-gnu.cmake)
    # dpkg-shlibdeps reads the arm64 programs with the cross tool chain's
    # objdump and looks their libraries up among the :arm64 packages.
    export DEB_HOST_ARCH=arm64 ;;
  *) echo "$0: no cross build for the architecture $arch" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${configure[@]}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target HalvernClientPackaged halvern_compressed_docs
rm -f "$build"/halvern_*.deb "$build"/halvern-desktop_*.deb
# CPack installs into a staging folder of its own and strips the program there.
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/halvern_*_"$arch".deb
ls "$build"/halvern-desktop_*_"$arch".deb
