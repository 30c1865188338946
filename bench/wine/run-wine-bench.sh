#!/usr/bin/env bash
# Under Wine, with the Wine tests' fixture imported into a fresh prefix: the registry
# calls a live search makes against what its walk needs, and the time of
# tolmark-find.exe over HKEY_LOCAL_MACHINE against Wine's own `reg export` of it.
#
# Usage: bench/wine/run-wine-bench.sh [WORK_DIR]   (default build/wine-bench)
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work_dir=${1:-$source_dir/build/wine-bench}
. "$source_dir/tests/wine/wine-env.sh"

wine_require_tools
wine_fresh_prefix
wine_cross_build
wine_make_fixtures
wine_import fixture.reg

say "== registry calls of one search (all three places, case-insensitive)"
for roots in --hklm "--hkcr --hku --hklm --hkcu"; do
    say "-- roots: $roots"
    # shellcheck disable=SC2086
    (cd "$tmp" && wine_run "$count_exe" zephyrine $roots)
done

best_of_3() { # prints the best wall time of three runs of "$@", in milliseconds
    local best="" i t0 t1 ms
    for i in 1 2 3; do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        [[ -z $best || $ms -lt $best ]] && best=$ms
    done
    printf '%s' "$best"
}

say "== wall time over HKEY_LOCAL_MACHINE, best of 3 (each includes starting a Wine process)"
idle=$(cd "$tmp" && best_of_3 wine_run cmd /c exit)
find_ms=$(cd "$tmp" && best_of_3 wine_run "$find_exe" --hklm zephyrine)
export_ms=$(cd "$tmp" && best_of_3 wine_run reg export HKLM "$tmp/export.reg" /y)
say "wine cmd /c exit (process start): $idle ms"
say "tolmark-find.exe --hklm zephyrine: $find_ms ms"
say "reg export HKLM:                   $export_ms ms"
awk -v f="$find_ms" -v e="$export_ms" -v i="$idle" 'BEGIN {
    printf "ratio find/export: %.2f; without process start: %.2f\n", f / e, (f - i) / (e - i) }'
