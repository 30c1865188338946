#!/usr/bin/env bash
# The scan window against tolmark-find on the largest real hive (or the sources
# given): builds the benchmarks and runs ui_bench offscreen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
data="${TOLMARK_SHARED_DATA:-$root/../shared/data}"
cmake -S "$root" -B "$build" -G Ninja -DTOLMARK_BUILD_BENCH=ON -DTOLMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ui_bench tolmark-find >/dev/null
if [ "$#" -eq 0 ]; then
    largest="$(ls -S "$data"/hives/* 2>/dev/null | head -n 1 || true)"
    if [ -z "$largest" ]; then
        echo "ui_bench.sh: no hives in $data/hives; name a source" >&2
        exit 2
    fi
    set -- "$largest"
fi
TOLMARK_FIND="$build/cli/tolmark-find" QT_QPA_PLATFORM=offscreen "$build/bench/ui_bench" "$@"
