#!/usr/bin/env bash
# Memory that should not grow with the hits, and the speed of the searches around it,
# side by side in one run: tolmark-find's peak memory on one thread and with its
# threads over COPIES copies of SYSTEM_WIN_10_1709 mounted together (search "e"), the
# desktop tree's heap a node (ui_bench), tolmark-find on a generated 158 MB regedit file
# with no hits against `grep -c`, and one thread and the default threads on three
# processors against a bare hivex walk of the hive (our time over the walk's, both
# pinned, the runs of each pair taken in turn). With OLD_BUILD (a build of an
# earlier commit, configured with -DTOLMARK_BUILD_BENCH=ON) each row is measured for it
# too, so the figures are ratios taken in the same run.
#
# usage: bench/memory_bench.sh [BUILD_DIR]    environment: OLD_BUILD, COPIES (35), RUNS (5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
data=${TOLMARK_SHARED_DATA:-$here/../shared/data}
copies=${COPIES:-35}
runs=${RUNS:-5}
hive=$data/hives/SYSTEM_WIN_10_1709
[[ -f $hive ]] || { echo "memory_bench.sh: $hive is absent" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian: time)" >&2; exit 2; }
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLMARK_BUILD_BENCH=ON \
        -DTOLMARK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target hive_walk tolmark-find ui_bench >/dev/null
builds=("$build")
[[ -n ${OLD_BUILD:-} ]] && builds=("$OLD_BUILD" "$build")

affinity=$(taskset -p $$ | sed 's/.*: //') # the shell's own, given back after pinned runs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 1; i <= copies; i++)); do ln -s "$hive" "$work/SYSTEM$i"; done
mounts=("$work"/SYSTEM*)
text='zq#no such text#qz'

# Peak resident memory (KiB) of a command, its output thrown away.
peak() { { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
# Median wall time (ms) of $runs runs.
median_ms() {
    local times=() i start end
    for ((i = 0; i < runs; i++)); do
        start=$EPOCHREALTIME
        "$@" >/dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times+=($((10#${end/./} - 10#${start/./})))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" |
        awk '{ printf "%.1f", $1 / 1000 }'
}

# Paired timing: runs A and B in turn, $runs times each (which goes first alternating),
# and prints the median of A's times (ms) and the median of the per-pair ratios A/B, so
# that a machine busy for a while weighs on both sides alike. Each run is started with
# posix_spawn from one Python process: a shell's fork of itself would add a millisecond
# or two to both sides, and move a ratio of two short runs towards 1.
#   usage: paired CMD_A... -- CMD_B...
paired() {
    python3 - "$runs" "$@" <<'PY'
import os, sys, time
runs = int(sys.argv[1])
sep = sys.argv.index("--")
a, b = sys.argv[2:sep], sys.argv[sep + 1:]
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
def run(cmd):
    start = time.perf_counter()
    os.waitpid(os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=actions), 0)
    return time.perf_counter() - start
times, ratios = [], []
for i in range(runs):
    if i % 2 == 0:
        ta = run(a); tb = run(b)
    else:
        tb = run(b); ta = run(a)
    times.append(ta)
    ratios.append(ta / tb)
times.sort()
ratios.sort()
print("%.1f %.4f" % (times[runs // 2] * 1000, ratios[runs // 2]))
PY
}

# The regedit file: 3,060,000 values in 30,600 keys, 158 MB of UTF-8 with CRLF line ends.
big=$work/big.reg
python3 - "$big" <<'PY'
import sys
with open(sys.argv[1], "w", encoding="utf-8", newline="\r\n") as f:
    f.write("Windows Registry Editor Version 5.00\n\n")
    for k in range(30600):
        f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Group%03d\\Key%05d]\n" % (k % 100, k))
        for v in range(100):
            f.write('"Value%03d"="text of key %05d value %03d, its size"\n' % (v, k, v))
        f.write("\n")
PY
filemb=$(du -m "$big" | cut -f1)
grep_ms=$(median_ms grep -c "$text" "$big")
walk_ms=$(median_ms taskset -c 0 "$build/bench/hive_walk" "$hive")
hive_kib=$(($(stat -L -c %s "$hive") * copies / 1024))

echo "$copies copies of SYSTEM_WIN_10_1709, search \"e\"; big.reg ${filemb} MB; grep -c ${grep_ms} ms; hivex walk ${walk_ms} ms"
for b in "${builds[@]}"; do
    find=$b/cli/tolmark-find
    echo "== $b"
    # The same search for a text found nowhere reads the same pages of the same hives:
    # what the search for "e" needs beyond it is what its hits cost.
    t1=$(peak "$find" --threads 1 e "${mounts[@]}")
    t1none=$(peak "$find" --threads 1 "$text" "${mounts[@]}")
    tn=$(peak "$find" e "${mounts[@]}")
    tnnone=$(peak "$find" "$text" "${mounts[@]}")
    echo "tolmark-find --threads 1: peak RSS $((t1 / 1024)) MiB, $(((t1 - t1none) / 1024)) MiB above the search without hits ($((t1none / 1024)) MiB; the hives are $((hive_kib / 1024)) MiB)"
    echo "tolmark-find, its threads: peak RSS $((tn / 1024)) MiB, $(((tn - tnnone) / 1024)) MiB above the search without hits ($((tnnone / 1024)) MiB)"
    reg_kib=$(peak "$find" "$text" "$big")
    read -r reg_ms reg_ratio < <(paired "$find" "$text" "$big" -- grep -c "$text" "$big")
    awk -v k="$reg_kib" -v mb="$filemb" -v t="$reg_ms" -v r="$reg_ratio" 'BEGIN {
        printf "big.reg, no hits: %.0f ms, %.1f x grep -c (paired); peak %.0f MiB, %.2f x the file\n",
               t, r, k / 1024, k / 1024 / mb }'
    # Against the walk, both pinned alike, runs paired. The shell itself is pinned, and
    # its children with it, so that no run pays for an extra program start.
    taskset -pc 0 $$ >/dev/null
    read -r one one_ratio < <(paired "$find" --threads 1 "$text" "$hive" -- \
        "$build/bench/hive_walk" "$hive")
    taskset -pc 0-2 $$ >/dev/null
    read -r three three_ratio < <(paired "$find" "$text" "$hive" -- "$build/bench/hive_walk" "$hive")
    taskset -p "$affinity" $$ >/dev/null
    awk -v a="$one" -v ra="$one_ratio" -v b="$three" -v rb="$three_ratio" 'BEGIN {
        printf "SYSTEM, no hits: one thread %.1f ms (ours/walk %.2f, paired), three processors %.1f ms (%.2f)\n",
               a, ra, b, rb }'
    if [[ -x $b/bench/ui_bench ]]; then
        UI_BENCH_TEXT=e UI_BENCH_ROUNDS=1 QT_QPA_PLATFORM=offscreen "$b/bench/ui_bench" \
            "${mounts[@]:0:10}" 2>/dev/null | grep 'bytes per node' || true
    fi
done
