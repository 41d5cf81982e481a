#!/usr/bin/env bash
# Checks what scripts/windows/package.sh made, in a Wine prefix of its own:
# the zip's contents, then the installer run silently (per user, no rights
# asked), what it installed, and the uninstaller, which must leave the
# user's settings in place.
#
#   scripts/windows/check-package.sh [BUILD_DIR]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/windows}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
dist="$build/dist"
zip="$dist/halvern-$version-windows-x64.zip"
installer="$dist/halvern-$version-setup.exe"
scratch=$(mktemp -d)
export HALVERN_WINEPREFIX="$scratch/prefix" WINEPREFIX="$scratch/prefix"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)
cleanup() { "$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT

fail() { echo "check-package: $*" >&2; exit 1; }
expect_file() { [ -f "$1" ] || fail "missing: ${1#"$scratch"/}"; }
expect_none() { [ ! -e "$1" ] || fail "left behind: ${1#"$scratch"/}"; }

echo "--- zip contents"
listing=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' "halvern-$version-windows-x64/" \
  "halvern-$version-windows-x64/HalvernClient.exe" \
  "halvern-$version-windows-x64/HalvernClient.ini" \
  "halvern-$version-windows-x64/README-Windows.txt" | sort)
[ "$listing" = "$expected" ] || fail "zip holds:"$'\n'"$listing"
unzip -q "$zip" -d "$scratch/zip"
grep -q $'\r$' "$scratch/zip/halvern-$version-windows-x64/HalvernClient.ini" \
  || fail "the sample settings do not have Windows line ends"
readme="$scratch/zip/halvern-$version-windows-x64/README-Windows.txt"
head -1 "$readme" | grep -q '^# Halvern on Windows' \
  || fail "README-Windows.txt does not start as docs/windows.md does"
grep -q '^## As a Windows service' "$readme" || fail "README-Windows.txt lacks the service's part"
if grep -q '^## Building and testing' "$readme" \
  || [ "$(wc -l < "$readme")" -ge "$(wc -l < docs/windows.md)" ]; then
  fail "README-Windows.txt holds the developers' part of docs/windows.md"
fi

echo "--- the program needs only the system's own DLLs"
imports=$(x86_64-w64-mingw32-objdump -p "$scratch/zip/halvern-$version-windows-x64/HalvernClient.exe" \
  | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|shell32.dll|ole32.dll|advapi32.dll|ws2_32.dll|\
    secur32.dll|crypt32.dll|winhttp.dll|bcrypt.dll|msvcrt.dll|api-ms-win-*|shlwapi.dll|iphlpapi.dll|\
    uxtheme.dll|dwmapi.dll|ntdll.dll|userenv.dll) ;;
    *) fail "HalvernClient.exe needs $dll" ;;
  esac
done
echo "$imports" | tr '\n' ' '; echo

echo "--- silent per-user install"
scripts/windows/wine.sh cmd /c exit 2>/dev/null || true
scripts/windows/wine.sh "$installer" /S
"$wineserver" -w
user_dir=$(find "$scratch/prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
program_dir="$user_dir/AppData/Local/Programs/Halvern"
settings="$user_dir/AppData/Roaming/Halvern/HalvernClient.ini"
expect_file "$program_dir/HalvernClient.exe"
expect_file "$program_dir/README-Windows.txt"
expect_file "$program_dir/Uninstall.exe"
expect_file "$settings"
expect_file "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Halvern.lnk"
grep -q 'Uninstall\\\\Halvern' "$scratch/prefix/user.reg" || fail "no uninstall entry"

echo "--- a reinstall keeps the user's settings"
printf '[server]\r\naddress=kept.example\r\n' > "$settings"
scripts/windows/wine.sh "$installer" /S
"$wineserver" -w
grep -q 'address=kept.example' "$settings" || fail "the reinstall replaced the settings"

echo "--- silent uninstall"
scripts/windows/wine.sh "C:\\users\\$(basename "$user_dir")\\AppData\\Local\\Programs\\Halvern\\Uninstall.exe" /S
"$wineserver" -w
expect_none "$program_dir/HalvernClient.exe"
expect_none "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Halvern.lnk"
expect_file "$settings"
if grep -q 'Uninstall\\\\Halvern' "$scratch/prefix/user.reg"; then fail "the uninstall entry stayed"; fi
echo "check-package: the Windows zip and installer are fine"
