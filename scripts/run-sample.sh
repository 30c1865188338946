#!/usr/bin/env bash
# Installs what is missing, builds, and starts tolmark on the bundled sample
# registry. Where no display is available it runs an example search with
# tolmark-find instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -x build/ui/tolmark ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec build/ui/tolmark --sample "$@"
fi
echo "No display: an example search of the sample registry with tolmark-find:"
echo "  build/cli/tolmark-find --sample notepad"
build/cli/tolmark-find --sample notepad || [ $? -eq 1 ]
