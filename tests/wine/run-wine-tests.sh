#!/usr/bin/env bash
# Tests the Windows build against a live registry under Wine.
#
# Cross-builds tolmark-find.exe and the backend checks with MinGW-w64, boots a fresh
# Wine prefix in a temporary folder, imports the fixture with `reg import` (UTF-16LE
# with a byte-order mark, as regedit writes it), then runs searches with
# tolmark-find.exe over the live keys and with the Linux tolmark-find over the same
# .reg file and requires byte-identical output and the same exit status. Then both
# builds search the same hive files and Windows folder of the shared data set (when it
# is there), which the Windows build reads with its own hive reader, again byte for byte.
#
# Usage: run-wine-tests.sh SOURCE_DIR WORK_DIR LINUX_TOLMARK_FIND
# Exit status: 0 all passed, 1 a check failed, 77 skipped (no MinGW-w64 or no Wine).
set -u

source_dir=$1
work_dir=$2
linux_find=$3
. "$source_dir/tests/wine/wine-env.sh"

wine_require_tools
start=$SECONDS
wine_fresh_prefix
say "prefix booted in $((SECONDS - start)) s"
start=$SECONDS
wine_cross_build
say "cross-built in $((SECONDS - start)) s"
start=$SECONDS
wine_make_fixtures
wine_import fixture.reg

# --- Searches, live against the file -----------------------------------------------------
failures=0
fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}

# Keeps both sides' outputs of a failed case in the work folder for a closer look.
keep_outputs() {
    local slug=${1//[^A-Za-z0-9]/_} part
    for part in live.out live.err file.out file.err; do
        cp "$tmp/$part" "$work_dir/failed-$slug.$part" 2>/dev/null
    done
    say "outputs kept as $work_dir/failed-$slug.*"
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
    if ! cmp -s "$tmp/live.out" "$tmp/file.out" || [[ $live_status -ne $file_status ]]; then
        # Once in many runs a live search under Wine has come out different and never
        # again; the first outputs are kept, and one more live run decides.
        keep_outputs "$name"
        say "$name: the live run differed (outputs kept); running it once more"
        (cd "$tmp" && wine_run "$find_exe" "$@" >"$tmp/live.out" 2>"$tmp/live.err")
        live_status=$?
    fi
    if ! cmp -s "$tmp/live.out" "$tmp/file.out"; then
        keep_outputs "$name"
        diff "$tmp/file.out" "$tmp/live.out" | cut -c 1-200 | head -n 20
        sed -n 1,10p "$tmp/live.err"
        fail "$name: live output differs from the file's (diff: file < > live)"
        return
    fi
    if [[ $live_status -ne $file_status ]]; then
        keep_outputs "$name"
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
# Not the final sigma: Windows' and Wine's upper case leaves ς as it is, glibc's makes it Σ.
compare "Greek, any case" fixture.reg ζέφυρο
compare "emoji" fixture.reg 😀
compare "below the emoji key" fixture.reg "quillon at the bottom"
compare "current user only" fixture.reg --hkcu marrowick
compare "no hit" fixture.reg nothing-like-this-anywhere-zq
# --sample names the bundled sample registry on Windows too, not the live one.
compare "the sample registry on request" "" --sample --hkcu Wallpaper

# The examiner searches, live against the file (the live registry holds Wine's own keys
# too, so the searches that would find those keep to the fixture's subtree).
fixture_key=(--under 'HKLM\Software\TolmarkFixture')
compare "bytes in every type" fixture.reg "${fixture_key[@]}" --hex "7a 00 65 00"
compare "binary data as text" fixture.reg --binary-text --value-data zephyr
compare "one type" fixture.reg "${fixture_key[@]}" --type REG_DWORD,REG_BINARY --value-data 2
compare "one key's subtree" fixture.reg "${fixture_key[@]}" quillon
compare "a regedit file of the hits" fixture.reg --format reg zephyrine
# A string of odd length (a REG_MULTI_SZ, which reg import stores byte for byte) keeps
# its last byte, printed and in a regedit file. (JSON and CSV would differ in the
# last-write times, which the live registry has and the file has not.)
compare "a string of odd length" fixture.reg oddbyte
grep -q 'Odd=oddbyte  \\x{0A}$' "$tmp/live.out" ||
    fail "a string of odd length: its last byte is not shown as \\x{0A}"
compare "a string of odd length in a regedit file" fixture.reg --format reg oddbyte
if ((has_regex)); then
    compare "regular expression" fixture.reg --regex 'zeph[iy]r.ne\b'
    compare "regular expression, match case" fixture.reg --regex --match-case '^Zeph'
fi

# Emoji, Cyrillic and Greek keys are not only found but descended into.
compare "descends through non-ASCII keys" fixture.reg --key-names deepest
grep -q 'Ελληνικά ζέφυρος\\😀 emoji key\\deepest$' "$tmp/live.out" ||
    fail "the key below the emoji key was not reached live"

# The Windows build reads .reg files too, also under a name outside the ANSI code page.
cp "$tmp/fixture.reg" "$tmp/фикстура.reg"
(cd "$tmp" && wine_run "$find_exe" zephyrine фикстура.reg >"$tmp/live.out" 2>"$tmp/live.err")
windows_status=$?
"$linux_find" zephyrine "$tmp/fixture.reg" >"$tmp/file.out" 2>/dev/null
if [[ $windows_status -eq 0 ]] && cmp -s "$tmp/live.out" "$tmp/file.out"; then
    say "ok: the Windows build on a .reg file with a Cyrillic name"
else
    cat "$tmp/live.err"
    fail "the Windows build on a .reg file with a Cyrillic name (status $windows_status)"
fi

# ... and from standard input, through a pipe.
(cd "$tmp" && cat fixture.reg | wine_run "$find_exe" zephyrine - >"$tmp/live.out" 2>"$tmp/live.err")
windows_status=$?
if [[ $windows_status -eq 0 ]] && cmp -s "$tmp/live.out" "$tmp/file.out"; then
    say "ok: the Windows build on a .reg file from standard input"
else
    cat "$tmp/live.err"
    fail "the Windows build on a .reg file from standard input (status $windows_status)"
fi

# --- A console ------------------------------------------------------------------------------
# Run from a terminal, Wine gives the program a console. Its text must arrive as it
# does through a pipe, not as UTF-8 bytes read in the console's code page; a line
# longer than the output buffer must not break a character in two. (Wine's console
# shows a character outside the Basic Multilingual Plane as two replacement
# characters, so the texts here stay inside it.)
{
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Консоль]\n'
    printf '"Длинное"="зефирин %s конец"\n' "$(repeat_char ж 3000)"
} | to_utf16_reg "$tmp/console.reg"
console_case() { # $1 names the case; the rest are tolmark-find's arguments
    local name=$1
    shift
    (cd "$tmp" && wine_run "$find_exe" "$@" >"$tmp/pipe.out" 2>&1)
    wine_server_up "${pin[@]}"
    (cd "$tmp" && script -qec "stty cols 9999 rows 500; $(printf '%q ' "${pin[@]}" wine "$find_exe" "$@")" /dev/null \
        >"$tmp/console.raw" 2>&1)
    # The terminal's carriage returns and the console's cursor and title sequences go.
    tr -d '\r' <"$tmp/console.raw" | sed -e 's/\x1b\[[?0-9;]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' >"$tmp/console.out"
    if diff <(grep -v '^E\.T\. ' "$tmp/pipe.out") <(grep -v '^E\.T\. ' "$tmp/console.out") >"$tmp/console.diff"; then
        say "ok: $name on a console as through a pipe ($(wc -l <"$tmp/pipe.out") lines)"
    else
        cut -c 1-200 "$tmp/console.diff" | head -n 20
        fail "$name: the console shows other text than the pipe carries (diff: pipe < > console)"
    fi
}
console_case "Cyrillic hits" ЗЕФИРИН fixture.reg
console_case "a line longer than the output buffer" зефирин console.reg

# --- Hive files and Windows folders: the Windows build's own hive reader -------------------
# Both builds read the same files, named the same way from the same folder, so their
# outputs must match byte for byte; links keep the data set where it is.
compare_files() {
    local name=$1
    shift
    (cd "$tmp/hives" && wine_run "$find_exe" "$@" >"$tmp/live.out" 2>"$tmp/live.err")
    local windows_status=$?
    if grep -q '^wine client error' "$tmp/live.err"; then
        # Wine itself lost its server mid-run; the program never got to say anything.
        say "$name: $(head -n 1 "$tmp/live.err"); running it once more"
        (cd "$tmp/hives" && wine_run "$find_exe" "$@" >"$tmp/live.out" 2>"$tmp/live.err")
        windows_status=$?
    fi
    (cd "$tmp/hives" && "$linux_find" "$@" >"$tmp/file.out" 2>"$tmp/file.err")
    local linux_status=$?
    if [[ ! -s $tmp/file.out && $linux_status -ne 1 ]]; then
        cat "$tmp/file.err"
        fail "$name: the Linux search itself failed (status $linux_status)"
    elif ! cmp -s "$tmp/live.out" "$tmp/file.out"; then
        keep_outputs "$name"
        diff "$tmp/file.out" "$tmp/live.out" | cut -c 1-200 | head -n 20
        sed -n 1,10p "$tmp/live.err"
        fail "$name: the Windows build's output differs from the Linux build's (diff: Linux < > Windows)"
    elif [[ $windows_status -ne $linux_status ]]; then
        keep_outputs "$name"
        fail "$name: exit status $windows_status on Windows, $linux_status on Linux"
    else
        say "ok: $name ($(wc -l <"$tmp/live.out") lines, status $windows_status)"
    fi
}

data=${TOLMARK_SHARED_DATA:-$source_dir/../shared/data}
if [[ -f $data/hives/SYSTEM_WIN_10_1709 ]]; then
    mkdir -p "$tmp/hives/disk/Windows/System32/config" "$tmp/hives/disk/Users/alice"
    for f in SYSTEM_WIN_10_1709 TwoOwnersHive testhive corrupt_sub_key_list.hiv win7_ntuser.dat; do
        ln -s "$data/hives/$f" "$tmp/hives/$f"
    done
    ln -s "$data/hives/regipy-SYSTEM" "$tmp/hives/disk/Windows/System32/config/SYSTEM"
    ln -s "$data/hives/plaso-SAM" "$tmp/hives/disk/Windows/System32/config/SAM"
    ln -s "$data/hives/dfwinreg-SECURITY" "$tmp/hives/disk/Windows/System32/config/SECURITY"
    ln -s "$data/hives/win7_ntuser.dat" "$tmp/hives/disk/Users/alice/NTUSER.DAT"
    for f in SYSTEM_B SYSTEM_B.LOG1 SYSTEM_B.LOG2; do
        ln -s "$data/logs/$f" "$tmp/hives/$f"
    done
    compare_files "a hive file, all places" Tcpip SYSTEM_WIN_10_1709
    compare_files "a hive's value data, big data too" --value-data --match-case sz-test testhive
    compare_files "Cyrillic key names in a hive" НОВЫЙ TwoOwnersHive
    compare_files "a hive as the current user" --hkcu --key-names Explorer \
        --mount HKEY_CURRENT_USER=win7_ntuser.dat
    compare_files "a Windows folder" --key-names Lsa disk
    compare_files "a damaged hive (status 2)" corrupt corrupt_sub_key_list.hiv
    compare_files "a dirty hive with its logs replayed" Tcpip SYSTEM_B
    compare_files "a dirty hive as it stands" --no-logs Tcpip SYSTEM_B
else
    say "hive comparisons skipped: no data set at $data"
fi

# --- The Windows build's help offers only what that build opens ---------------------------
(cd "$tmp" && wine_run "$find_exe" --help >"$tmp/help.out" 2>&1)
if grep -qE 'WINEPREFIX|~/\.wine' "$tmp/help.out"; then
    fail "the Windows build's --help describes Wine prefixes as its default"
elif grep -q '^  HIVE ' "$tmp/help.out" && cp "$tmp/long.reg" "$tmp/hive-probe" &&
    printf 'regf' | dd of="$tmp/hive-probe" conv=notrunc status=none &&
    (cd "$tmp" && wine_run "$find_exe" zq hive-probe 2>&1) | grep -q 'cannot be read in this build'; then
    fail "the Windows build's --help lists hive files, which it refuses"
else
    say "ok: the Windows build's --help"
fi

# --- The 255-unit key name -----------------------------------------------------------------
wine_import long.reg
compare "a 255-unit key name stops the walk" fixture.reg,long.reg --hkcu marrowick
grep -qF "RegEnumKeyEx(RecurseKey) failed. Return=234" "$tmp/live.err" ||
    { cat "$tmp/live.err"; fail "no RegEnumKeyEx 234 message for the 255-unit key name"; }

# --- A regedit file of the hits, imported by Wine's regedit ----------------------------------
# Every type, written by the Linux tolmark-find as a .reg file, imported into the prefix with
# `wine regedit`, then read back from the prefix's own files: the same file again. Wine keeps
# a key's values sorted by name, so the source lists them in that order.
cat >"$tmp/export-source.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\TolmarkExport]
@="default text"
"big endian"=hex(5):00,00,01,00
"binary"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\
  19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,30,31,32
"dword"=dword:ffffffff
"expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"lines"=hex(1):6f,00,6e,00,65,00,0a,00,74,00,77,00,6f,00,00,00
"multi"=hex(7):61,00,00,00,62,00,2c,00,63,00,00,00,00,00
"none"=hex(0):ff,00
"odd type"=hex(1f):01
"quoted \"name\""="say \"hi\", \\ back"
"qword"=hex(b):01,00,00,00,00,00,00,80
"ümlaut"="grüße"

[HKEY_CURRENT_USER\Software\TolmarkExport\Empty key]
REG
export_args=(--format reg --under 'HKCU\Software\TolmarkExport' --regex '^')
if ! "$linux_find" "${export_args[@]}" "$tmp/export-source.reg" >"$tmp/export.reg" 2>"$tmp/export.err"; then
    cat "$tmp/export.err"
    fail "writing the regedit file"
elif ! (cd "$tmp" && wine_run regedit /S export.reg >"$tmp/regedit.log" 2>&1); then
    cat "$tmp/regedit.log"
    fail "wine regedit could not import the file tolmark-find wrote"
else
    wine_settle
    "$linux_find" "${export_args[@]}" "$WINEPREFIX" >"$tmp/export-again.reg" 2>"$tmp/export.err"
    if cmp -s "$tmp/export.reg" "$tmp/export-again.reg"; then
        say "ok: a regedit file of every type, imported by wine regedit and read back the same"
    else
        cp "$tmp/export.reg" "$tmp/export-again.reg" "$work_dir/" 2>/dev/null
        diff <(iconv -f UTF-16LE -t UTF-8 "$tmp/export.reg") \
            <(iconv -f UTF-16LE -t UTF-8 "$tmp/export-again.reg") | head -n 20
        sed -n 1,5p "$tmp/export.err"
        fail "the regedit file read back from the prefix differs (both kept in $work_dir)"
    fi
fi

# --- The backend's own answers ---------------------------------------------------------------
if (cd "$tmp" && wine_run "$check_exe" >"$tmp/check.out" 2>&1); then
    say "ok: backend checks ($(tail -n 1 "$tmp/check.out"))"
else
    cat "$tmp/check.out"
    fail "backend checks"
fi

say "searches and checks took $((SECONDS - start)) s; $failures failed"
((failures == 0))
