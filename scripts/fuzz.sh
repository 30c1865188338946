#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for FUZZ_SECONDS (default 60) on a scratch copy of its
# committed seed corpus. A crash, hang or leak fails the run; the input that caused it
# is kept in build-fuzz/findings/, to be minimized into tests/registry/fuzz-regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${BUILD_DIR:-build-fuzz}

BUILD_DIR=$build BUILD_TYPE=RelWithDebInfo scripts/build.sh -DTOLMARK_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLMARK_BUILD_UI=OFF -DTOLMARK_BUILD_TESTS=OFF

findings=$build/findings
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for spec in hive:131072 recovery:131072 regfile:16384; do
    target=${spec%%:*}
    max_len=${spec#*:}
    scratch=$(mktemp -d)
    echo "== Fuzzing $target for ${seconds}s"
    if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -dict="fuzz/$target.dict" \
        -artifact_prefix="$findings/$target-" "$scratch" "fuzz/corpus/$target" \
        >"$findings/$target.log" 2>&1; then
        status=1
        tail -n 60 "$findings/$target.log"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$findings/$target.log" || true
    rm -rf "$scratch"
done
exit $status
