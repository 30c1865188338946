#!/usr/bin/env bash
# Renders the pictures of the windows used by the README into docs/ (PNG) from
# the bundled sample registry: the Linux build's on the offscreen platform and,
# with --windows, also the Windows build's under Wine with Wine's own fonts at
# 96 dpi on Xvfb (docs/windows-*.png; needs what the Wine tests need).
#
#   docs/screenshots.sh [--windows]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tolmark-screenshots
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/ui/tolmark-screenshots" "$root/docs"
[[ ${1:-} == --windows ]] || exit 0

source_dir=$root
work_dir=$build/tests/wine # the Wine tests' cross-build, shared
. "$root/tests/wine/wine-env.sh"
wine_require_tools
command -v Xvfb >/dev/null || give_up "Xvfb is missing (scripts/install-deps.sh installs it)"
qt=$("$root/scripts/build-qt-mingw.sh" | tail -n 1)
wine_fresh_prefix
wine_cross_build mingw-qt -DTOLMARK_QT_PREFIX="$qt"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; wineserver -k >/dev/null 2>&1; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$tmp/display")
mkdir -p "$tmp/pictures"
wine_server_up
(cd "$tmp" && wine "$mingw_dir/tolmark/ui/tolmark-screenshots.exe" "Z:${tmp//\//\\}\\pictures") >"$tmp/run.log" 2>&1 ||
    { cat "$tmp/run.log"; give_up "tolmark-screenshots.exe under Wine"; }
for picture in main-window scan-finished value-view; do
    cp "$tmp/pictures/$picture.png" "$root/docs/windows-$picture.png"
    echo "$root/docs/windows-$picture.png"
done
