#!/usr/bin/env bash
# Cross-builds Halvern for Windows and packs it; prints the two files' paths.
#
#   scripts/windows/package.sh [BUILD_DIR]   (default build/windows, the "windows" preset)
#
#   halvern-<version>-windows-x64.zip   HalvernClient.exe (settings beside it),
#                                       a sample HalvernClient.ini, README-Windows.txt
#                                       (the users' part of docs/windows.md)
#   halvern-<version>-setup.exe         per-user installer of the installed build
#                                       (settings in %APPDATA%\Halvern), Start-menu
#                                       entry, uninstaller
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/windows}
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" = build/windows ]; then
    cmake --preset windows >/dev/null
  else
    cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DHALVERN_BUILD_TESTS=OFF >/dev/null
  fi
fi
cmake --build "$build" -j "$(nproc)" --target HalvernClient HalvernClientPackaged

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
dist="$build/dist"
stage="$dist/halvern-$version-windows-x64"
rm -rf "$dist"
mkdir -p "$stage"

# Windows line ends for what people open in Notepad.
crlf() { sed 's/\r\?$/\r/' "$1" > "$2"; }

# The users' part of docs/windows.md: the page up to its "## Building and
# testing" section, which is for developers.
awk '/^## Building and testing$/ {exit} {print}' docs/windows.md > "$dist/README-Windows.md"
crlf "$dist/README-Windows.md" "$stage/README-Windows.txt"
crlf packaging/windows/HalvernClient.ini "$stage/HalvernClient.ini"
cp "$build/app/HalvernClient.exe" "$stage/HalvernClient.exe"
x86_64-w64-mingw32-strip "$stage/HalvernClient.exe"

(cd "$dist" && zip -q -X -r "halvern-$version-windows-x64.zip" "halvern-$version-windows-x64")

cp "$build/app/packaged/HalvernClient.exe" "$dist/HalvernClient-installed.exe"
x86_64-w64-mingw32-strip "$dist/HalvernClient-installed.exe"
makensis -V2 -DVERSION="$version" -DPROGRAM="$PWD/$dist/HalvernClient-installed.exe" \
  -DSAMPLE="$PWD/$stage/HalvernClient.ini" -DREADME="$PWD/$stage/README-Windows.txt" \
  -DOUTFILE="$PWD/$dist/halvern-$version-setup.exe" packaging/windows/installer.nsi >/dev/null

ls "$dist/halvern-$version-windows-x64.zip" "$dist/halvern-$version-setup.exe"
