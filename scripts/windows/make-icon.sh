#!/usr/bin/env bash
# Makes packaging/halvern.ico, the Windows program's icon, from
# packaging/halvern.svg (the one source of the icon) with Qt. Run it after
# changing the SVG and commit both; the Windows build takes the .ico as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2046  # pkg-config's words are meant to split
g++ -std=c++20 -fPIC -o "$scratch/make-icon" scripts/windows/make-icon.cpp $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$scratch/make-icon" packaging/halvern.svg packaging/halvern.ico
echo packaging/halvern.ico
