#!/usr/bin/env bash
# Renders the pictures of the windows used by the README into docs/ (PNG), on
# the offscreen platform, from the bundled sample registry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tolmark-screenshots
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/ui/tolmark-screenshots" "$root/docs"
