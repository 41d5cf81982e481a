#!/usr/bin/env bash
# Runs a Windows program under Wine (wine.sh) on an X display of its own, for
# programs that open windows: a private Xvfb (no real display is used), in a
# Wine prefix of its own (halvern-wine-display beside wine.sh's). The prefix
# is apart because Wine binds its desktop to the display of the first program
# that needs one, for as long as its server runs: a headless program in the
# shared prefix would leave the windows of this one without a display, and
# this one's would vanish with its Xvfb under the others. Runs one at a time
# (a lock on the prefix); at the end Wine's server of the prefix is stopped
# before the Xvfb, so the next run starts afresh.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
cache="${XDG_CACHE_HOME:-$HOME/.cache}"
export HALVERN_WINEPREFIX="${HALVERN_WINEDISPLAYPREFIX:-$cache/halvern-wine-display}"
mkdir -p "$(dirname "$HALVERN_WINEPREFIX")"
exec 9>"$HALVERN_WINEPREFIX.lock"
flock 9

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)
scratch=$(mktemp -d)
mkfifo "$scratch/display"
# Xvfb picks a free display number itself and writes it to fd 3 once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
stop() {
  WINEPREFIX="$HALVERN_WINEPREFIX" "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
read -r -t 30 number <"$scratch/display" || { echo "wine-display.sh: Xvfb did not start" >&2; exit 1; }
# Once per prefix: windows that Wine manages itself, frame and title bar
# included, as there is no window manager (hiding a window would wait for one
# in vain, and the frame would be missing); and Wine's own Tahoma and Marlett
# (the title bar's buttons) from Debian's fonts-wine in the prefix's font
# folder, where this Wine finds them.
if [ ! -e "$HALVERN_WINEPREFIX/.halvern-display-ready" ]; then
  DISPLAY=":$number" "$here/wine.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  for font in tahoma.ttf tahomabd.ttf marlett.ttf; do
    if [ -e "/usr/share/wine/fonts/$font" ]; then
      cp "/usr/share/wine/fonts/$font" "$HALVERN_WINEPREFIX/drive_c/windows/Fonts/"
    fi
  done
  touch "$HALVERN_WINEPREFIX/.halvern-display-ready"
fi
status=0
DISPLAY=":$number" "$here/wine.sh" "$@" || status=$?
exit "$status"
