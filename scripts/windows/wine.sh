#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (made on
# first use), without Wine's debug chatter. The program's exit code is ours.
set -euo pipefail
export WINEPREFIX="${HALVERN_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/halvern-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
