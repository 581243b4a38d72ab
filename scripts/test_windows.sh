#!/usr/bin/env bash
# Builds the Windows programs and their tests with mingw-w64, checks the
# programs' import tables, and runs the tests under Wine on a virtual display,
# in a fresh Wine prefix that is removed again at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup_windows.sh

jobs=$(nproc)
out=${DBUPDATE_WINDOWS_BUILD:-$root/build-test/windows}
start=$(date +%s)

work=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or HTML engine to install into the new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it once ready.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display_number
exec {display_fd}>&-
export DISPLAY=":$display_number"

echo "=== Wine prefix ==="
wineboot -i >"$work/wineboot.log" 2>&1
# Without a window manager Wine would wait for one whenever a window closes.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wineserver -w
ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

echo "=== build ==="
cmake -S "$root" -B "$out" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j "$jobs"

echo "=== tests under Wine ==="
(cd "$out" && ctest --output-on-failure --timeout 300 -j "$jobs")
echo "=== Windows tests passed in $(( $(date +%s) - start )) s ==="
