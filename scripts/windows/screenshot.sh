#!/usr/bin/env bash
# Takes a picture of the demo window on each window backend, for a side by
# side look: the Win32 window under Wine on a private Xvfb
# (scripts/windows/wine-display.sh) and the Qt window on one of its own. No
# real display is used. Builds what is missing (the windows and default
# presets) and writes both pictures into the folder given (default
# build/screenshots):
#
#   scripts/windows/screenshot.sh [FOLDER]   ->  FOLDER/win32.png, FOLDER/qt.png
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(readlink -f "${1:-build/screenshots}")
mkdir -p "$out"

[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target toolkit_screenshot >/dev/null
# The program takes a Windows path: the Linux side is drive Z: under Wine.
scripts/windows/wine-display.sh build/windows/platform/toolkit/toolkit_screenshot.exe \
  "Z:${out//\//\\}\\win32.png" >/dev/null
echo "$out/win32.png"

[ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
if cmake --build --preset default -j2 --target toolkit_screenshot >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1024x768x24" build/default/platform/toolkit/toolkit_screenshot \
    "$out/qt.png" >/dev/null 2>&1
  echo "$out/qt.png"
else
  echo "screenshot.sh: no Qt window backend in build/default, no Qt picture" >&2
fi
