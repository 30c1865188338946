#!/usr/bin/env bash
# Tests the Windows build against a live registry under Wine.
#
# Cross-builds tolmark-find.exe and the backend checks with MinGW-w64, boots a fresh
# Wine prefix in a temporary folder, imports the fixture with `reg import` (UTF-16LE
# with a byte-order mark, as regedit writes it), then runs searches with
# tolmark-find.exe over the live keys and with the Linux tolmark-find over the same
# .reg file and requires byte-identical output and the same exit status.
#
# Usage: run-wine-tests.sh SOURCE_DIR WORK_DIR LINUX_TOLMARK_FIND
# Exit status: 0 all passed, 1 a check failed, 77 skipped (no MinGW-w64 or no Wine).
set -u

source_dir=$1
work_dir=$2
linux_find=$3
skip=77

say() { printf '%s\n' "$*"; }
skip_with() {
    say "SKIPPED: $*"
    exit $skip
}

mingw_cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++) ||
    skip_with "MinGW-w64 (x86_64-w64-mingw32-g++) is not installed (Debian package mingw-w64)"
command -v wine >/dev/null || skip_with "Wine is not installed (Debian packages wine, wine64)"
command -v wineserver >/dev/null || skip_with "wineserver is not installed (Debian package wine64)"
command -v iconv >/dev/null || skip_with "iconv is not installed"
say "cross compiler: $mingw_cxx"

# --- A fresh prefix --------------------------------------------------------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolmark-wine.XXXXXX")
export HOME=$tmp
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

# One CPU makes Wine's registry calls several times faster (less wineserver ping-pong).
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
wine_run() { "${pin[@]}" wine "$@"; }

start=$SECONDS
if ! wine_run cmd /c exit >"$tmp/boot.log" 2>&1; then
    cat "$tmp/boot.log"
    skip_with "Wine cannot start a prefix here"
fi
wineserver -w
say "prefix booted in $((SECONDS - start)) s"
start=$SECONDS

# --- Cross-build ---------------------------------------------------------------------
mingw_dir=$work_dir/mingw
if [[ ! -f $mingw_dir/build.ninja ]]; then
    cmake -S "$source_dir/tests/wine/checks" -B "$mingw_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" >"$work_dir/mingw-configure.log" 2>&1 ||
        { cat "$work_dir/mingw-configure.log"; say "FAILED: configuring the MinGW-w64 build"; exit 1; }
fi
cmake --build "$mingw_dir" -j 8 >"$work_dir/mingw-build.log" 2>&1 ||
    { tail -n 60 "$work_dir/mingw-build.log"; say "FAILED: building with MinGW-w64"; exit 1; }
if grep -q 'warning:' "$work_dir/mingw-build.log"; then
    grep 'warning:' "$work_dir/mingw-build.log"
    say "FAILED: the MinGW-w64 build has warnings"
    exit 1
fi
find_exe=$mingw_dir/tolmark/cli/tolmark-find.exe
check_exe=$mingw_dir/win32-registry-check.exe
say "cross-built in $((SECONDS - start)) s"
start=$SECONDS

# --- Fixtures --------------------------------------------------------------------------
# The committed fixture plus generated parts too long to read as text: values larger
# than the backend's first buffers and a key name of 254 UTF-16 units (the longest the
# walk takes). The 255-unit name goes in a file of its own, imported last, because it
# stops every walk that reaches it.
to_utf16_reg() { # UTF-8 text on stdin -> UTF-16LE with BOM and CRLF lines in $1
    { printf '\xff\xfe'; sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE; } >"$1"
}
hex_bytes() { # $1 count: bytes i % 251 as regedit hex, continued every 25 bytes
    local i out=""
    for ((i = 0; i < $1; i++)); do
        out+=$(printf '%02x' $((i % 251)))
        ((i + 1 < $1)) && out+=","
        ((i % 25 == 24 && i + 1 < $1)) && out+=$'\\\n  '
    done
    printf '%s' "$out"
}
{
    cat "$source_dir/tests/wine/fixture.reg"
    printf '\n[HKEY_LOCAL_MACHINE\\Software\\TolmarkFixture\\Big]\n'
    printf '"Blob"=hex:%s\n' "$(hex_bytes 6000)"
    printf '"Text"="%s zephyrine"\n' "$(printf 'q%.0s' $(seq 2500))"
    printf '\n[HKEY_LOCAL_MACHINE\\Software\\TolmarkFixture\\zephyrine %s]\n' "$(printf 'x%.0s' $(seq 244))"
    printf '"Edge"="quillon beside the longest name"\n'
} | to_utf16_reg "$tmp/fixture.reg"
{
    printf 'Windows Registry Editor Version 5.00\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\TolmarkLong\\%s]\n' "$(printf 'L%.0s' $(seq 255))"
    printf '"Beyond"="marrowick past the long name"\n'
} | to_utf16_reg "$tmp/long.reg"

import() {
    (cd "$tmp" && wine_run reg import "$1" >"$tmp/import.log" 2>&1) ||
        { cat "$tmp/import.log"; say "FAILED: reg import $1"; exit 1; }
    wineserver -w
}
import fixture.reg

# --- Searches, live against the file -----------------------------------------------------
failures=0
fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}

# Runs one search both ways; $1 names the case, $2 the .reg files (comma-separated),
# the rest are tolmark-find's arguments before the sources.
compare() {
    local name=$1 files=$2
    shift 2
    local sources=() f
    IFS=, read -ra names <<<"$files"
    for f in "${names[@]}"; do sources+=("$tmp/$f"); done
    (cd "$tmp" && wine_run "$find_exe" "$@" >"$tmp/live.out" 2>"$tmp/live.err")
    local live_status=$?
    "$linux_find" "$@" "${sources[@]}" >"$tmp/file.out" 2>"$tmp/file.err"
    local file_status=$?
    if [[ ! -s $tmp/file.out && $file_status -ne 1 ]]; then
        cat "$tmp/file.err"
        fail "$name: the Linux search itself failed (status $file_status)"
        return
    fi
    if ! cmp -s "$tmp/live.out" "$tmp/file.out"; then
        diff <(od -c "$tmp/file.out") <(od -c "$tmp/live.out") | head -n 20
        sed -n 1,10p "$tmp/live.err"
        fail "$name: live output differs from the file's (diff: file < > live)"
        return
    fi
    if [[ $live_status -ne $file_status ]]; then
        fail "$name: exit status $live_status live, $file_status from the file"
        return
    fi
    say "ok: $name ($(wc -l <"$tmp/live.out") lines, status $live_status)"
}

compare "all places, default roots" fixture.reg zephyrine
compare "key names only" fixture.reg --key-names zephyrine
compare "value names only" fixture.reg --value-names alpha
compare "value data only" fixture.reg --value-data quillon
compare "match case" fixture.reg --match-case ZEPHYRINE
compare "whole word" fixture.reg --whole-word zephyrine
compare "whole word, match case, key names" fixture.reg --whole-word --match-case --key-names Zephyrine
compare "DWORD data" fixture.reg --value-data "(42)"
compare "binary data" fixture.reg --value-data "7A 65"
compare "Cyrillic, any case" fixture.reg ЗЕФИРИН
compare "Greek, any case" fixture.reg ζέφυρος
compare "emoji" fixture.reg 😀
compare "below the emoji key" fixture.reg "quillon at the bottom"
compare "current user only" fixture.reg --hkcu marrowick
compare "no hit" fixture.reg nothing-like-this-anywhere-zq

# Emoji, Cyrillic and Greek keys are not only found but descended into.
compare "descends through non-ASCII keys" fixture.reg --key-names deepest
grep -q 'Ελληνικά ζέφυρος\\😀 emoji key\\deepest$' "$tmp/live.out" ||
    fail "the key below the emoji key was not reached live"

# --- The 255-unit key name -----------------------------------------------------------------
import long.reg
compare "a 255-unit key name stops the walk" fixture.reg,long.reg --hkcu marrowick
grep -qF "RegEnumKeyEx(RecurseKey) failed. Return=234" "$tmp/live.err" ||
    { cat "$tmp/live.err"; fail "no RegEnumKeyEx 234 message for the 255-unit key name"; }

# --- The backend's own answers ---------------------------------------------------------------
if (cd "$tmp" && wine_run "$check_exe" >"$tmp/check.out" 2>&1); then
    say "ok: backend checks ($(tail -n 1 "$tmp/check.out"))"
else
    cat "$tmp/check.out"
    fail "backend checks"
fi

say "searches and checks took $((SECONDS - start)) s; $failures failed"
((failures == 0))
