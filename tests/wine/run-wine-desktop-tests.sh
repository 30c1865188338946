#!/usr/bin/env bash
# Tests the Windows desktop program under Wine.
#
# 1. The window and model test suites, cross-built against the static Qt for
#    Windows (scripts/build-qt-mingw.sh, built on first use), run under Wine on
#    the offscreen platform.
# 2. With Xvfb and a window manager: the caption test on the Windows platform in
#    Wine's own fonts (fonts-wine), at 96, 120, 144 and 192 dpi (LogPixels).
# 3. End to end with Xvfb and a window manager: a fresh prefix with the fixture
#    imported by `reg import`; tolmark.exe started without sources (the live
#    registry); a search typed into the real window and started with Enter;
#    PRINT, which without a printer writes a PDF into the Documents folder.
#    The PDF's text must equal what the Linux program prints for the same
#    search over the fixture file. The settings must sit in the user's registry
#    and a search for one of their names must find nothing.
#
# Usage: run-wine-desktop-tests.sh SOURCE_DIR WORK_DIR LINUX_TOLMARK
# Exit status: 0 all passed, 1 a check failed, 77 skipped (no MinGW-w64 or no Wine).
set -u

source_dir=$1
work_dir=$2
linux_tolmark=$3
. "$source_dir/tests/wine/wine-env.sh"

wine_require_tools
for tool in Xvfb openbox xdotool pdftotext; do
    command -v $tool >/dev/null || give_up "$tool is missing (scripts/install-deps.sh installs it)"
done

start=$SECONDS
mkdir -p "$work_dir"
"$source_dir/scripts/build-qt-mingw.sh" >"$work_dir/qt-build.log" 2>&1 ||
    { tail -n 40 "$work_dir/qt-build.log"; give_up "building Qt for Windows"; }
qt_prefix=$(tail -n 1 "$work_dir/qt-build.log")
[[ -d $qt_prefix ]] || { tail -n 40 "$work_dir/qt-build.log"; give_up "no Qt for Windows at '$qt_prefix'"; }
say "Qt for Windows ready in $((SECONDS - start)) s: $qt_prefix"
start=$SECONDS
wine_fresh_prefix
say "prefix booted in $((SECONDS - start)) s"
start=$SECONDS
wine_cross_build mingw-qt -DTOLMARK_QT_PREFIX="$qt_prefix"
desktop_exe=$mingw_dir/tolmark/ui/tolmark.exe
say "cross-built in $((SECONDS - start)) s"

failures=0
fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# --- The QtTest suites, offscreen ------------------------------------------------------------
# Wine does not pass QT_* variables on to Windows programs, so the platform is an
# argument and the font folder (DejaVu and Liberation, as on Linux) is set by cmd.
mkdir -p "$tmp/fonts"
ln -sf /usr/share/fonts/truetype/dejavu/*.ttf /usr/share/fonts/truetype/liberation/*.ttf "$tmp/fonts/" 2>/dev/null
for suite in "$mingw_dir"/ui-tests/ui_*_test.exe; do
    name=$(basename "$suite" .exe)
    if [[ $name == ui_window_manager_test ]]; then
        # It reads the X11 window states openbox sets on Qt's own windows; under Wine
        # the end-to-end part below meets the window manager instead.
        continue
    fi
    report=$tmp/$name.txt
    wine_server_up
    (cd "$tmp" && timeout 600 wine cmd /c "set QT_QPA_FONTDIR=$(windows_path "$tmp/fonts")&& $(windows_path "$suite") -platform offscreen -o $(windows_path "$report"),txt" >"$tmp/$name.log" 2>&1)
    status=$?
    if [[ $status -eq 0 ]] && grep -q '^Totals: .* 0 failed' "$report"; then
        say "ok: $name under Wine ($(grep '^Totals' "$report"))"
    else
        cat "$report" "$tmp/$name.log" 2>/dev/null | grep -v '^PASS' | head -n 60
        fail "$name under Wine (status $status)"
    fi
done

# --- End to end through the real window ---------------------------------------------------
# The scan window's buttons, in pixels from its top left (twips / 15).
print_x=398 print_y=136 exit_x=478 exit_y=136

display_file=$tmp/display
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
[[ -s $display_file ]] || give_up "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$(cat "$display_file")
openbox >"$tmp/openbox.log" 2>&1 &
openbox_pid=$!
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    kill "$openbox_pid" "$xvfb_pid" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

# --- Captions in Wine's own fonts at every scaling ------------------------------------------
# The caption test on the Windows platform (Wine's GDI fonts, from fonts-wine), with
# the prefix's LogPixels at 100, 125, 150 and 200 %; each run must see that scale.
[[ -f /usr/share/wine/fonts/ms_sans_serif.ttf || -f /usr/lib/wine/fonts/ms_sans_serif.ttf ]] ||
    give_up "Wine's own fonts are missing (Debian package fonts-wine; scripts/install-deps.sh installs it)"
for dpi in 96 120 144 192; do
    wine_server_up
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1 ||
        fail "setting LogPixels to $dpi"
    wine_settle
    report=$tmp/caption-$dpi.txt
    wine_server_up
    (cd "$tmp" && timeout 300 wine "$mingw_dir/ui-tests/ui_caption_fit_test.exe" -platform windows \
        -o "$(windows_path "$report"),txt" >"$tmp/caption-$dpi.log" 2>&1)
    status=$?
    scale=$(awk -v dpi=$dpi 'BEGIN { printf "%.2f", dpi / 96 }')
    if [[ $status -eq 0 ]] && grep -q '^Totals: .* 0 failed' "$report" && grep -q "scale $scale," "$report"; then
        say "ok: every caption fits at $dpi dpi under Wine ($(grep -o 'scale [^)]*style [a-z]*' "$report"))"
    else
        grep -v '^PASS' "$report" "$tmp/caption-$dpi.log" 2>/dev/null | head -n 40
        fail "captions at $dpi dpi under Wine (status $status; scale $scale expected)"
    fi
done
wine_server_up
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wine_settle

# Waits up to $2 seconds for a visible window titled $1; prints its id.
await_window() {
    local id i
    for ((i = 0; i < $2 * 5; i++)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [[ -n $id ]] && { printf '%s' "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

# Lists the PDFs in folder $1.
pdfs_in() { find -L "$1" -maxdepth 1 -name 'tolmark-results-*.pdf' 2>/dev/null | sort; }

# Runs one search through the running program's windows and prints it: the main
# window takes the text and Enter, the scan window's PRINT is clicked until a new
# PDF in folder $2 has its text, the message naming it is closed, then EXIT returns
# to the main window. The PDF's
# text (pdftotext, blank lines dropped) goes to file $3.
search_and_print() {
    local text=$1 folder=$2 out=$3 main scan box before pdf="" i
    main=$(await_window "Vivorova Zorozav 1.0a" 60) || { fail "no main window for \"$text\""; return 1; }
    xdotool windowactivate --sync "$main" >/dev/null 2>&1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$text"
    xdotool key Return
    scan=$(await_window "Rozazido zed Eziraviz ..." 30) || { fail "no scan window for \"$text\""; return 1; }
    before=$(pdfs_in "$folder")
    # PRINT is disabled while the walk runs, so a click counts once the scan is done.
    for ((i = 0; i < 600; i++)); do
        xdotool mousemove --window "$scan" $print_x $print_y click 1
        sleep 0.5
        pdf=$(comm -13 <(printf '%s\n' "$before") <(pdfs_in "$folder") | grep . | head -n 1)
        [[ -n $pdf ]] && break
    done
    [[ -n $pdf ]] || { fail "PRINT gave no PDF in $folder for \"$text\""; return 1; }
    for ((i = 0; i < 50; i++)); do
        pdftotext -layout "$pdf" - 2>/dev/null | grep -v '^[[:space:]]*$' | sed 's/[[:space:]]*$//' >"$out"
        grep -q '^Printed: ' "$out" && break
        sleep 0.2
    done
    # The program says where the PDF went, in a message box titled with its name.
    box=$(await_window "Vivorova Zorozav" 20) || { fail "no message box naming the PDF for \"$text\""; return 1; }
    xdotool windowactivate --sync "$box" >/dev/null 2>&1
    xdotool key Return
    sleep 0.5
    xdotool mousemove --window "$scan" $exit_x $exit_y click 1
    await_window "Vivorova Zorozav 1.0a" 30 >/dev/null || fail "the main window did not come back after \"$text\""
}

# The printed list without the time of printing, which differs from run to run.
without_time() { grep -v '^Printed: ' "$1"; }

to_utf16_reg "$tmp/desktop.reg" <"$source_dir/tests/wine/fixture.reg"
wine_import desktop.reg
documents=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -name Documents | head -n 1)
[[ -n $documents ]] || give_up "the prefix has no Documents folder"

# The Linux program over the fixture file: the list the Windows program must print.
linux_home=$tmp/linux-home
mkdir -p "$linux_home/Documents"
HOME=$linux_home XDG_CONFIG_HOME=$linux_home/.config XDG_DOCUMENTS_DIR=$linux_home/Documents \
    QT_QPA_PLATFORM=xcb "$linux_tolmark" "$tmp/desktop.reg" >"$tmp/linux.log" 2>&1 &
program_pid=$!
search_and_print zephyrine "$linux_home/Documents" "$tmp/linux.txt"
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=

start=$SECONDS
wine_server_up
(cd "$tmp" && wine "$desktop_exe" >"$tmp/windows.log" 2>&1) &
program_pid=$!
search_and_print zephyrine "$documents" "$tmp/windows.txt"
if [[ -s $tmp/linux.txt ]] && grep -q 'TolmarkFixture\\Кириллица Зефирин$' "$tmp/linux.txt" &&
    diff <(without_time "$tmp/linux.txt") <(without_time "$tmp/windows.txt") >"$tmp/print.diff"; then
    say "ok: the printed list of the live search equals the Linux program's ($(wc -l <"$tmp/windows.txt") lines)"
else
    head -n 40 "$tmp/print.diff" "$tmp/linux.txt"
    fail "the PDF printed under Wine differs from the Linux program's list (diff: Linux < > Wine)"
fi

# The settings are in the user's registry, and the program never finds them.
wine_server_up
settings=$(wine reg query 'HKCU\Software\tolmark\main' 2>/dev/null | tr -d '\r')
if grep -qE '^ +sf1 +REG_SZ +zephyrine$' <<<"$settings" && grep -q 'chkFind_whole_word_only' <<<"$settings"; then
    say "ok: the history and options are in HKEY_CURRENT_USER\\Software\\tolmark\\main"
else
    printf '%s\n' "$settings"
    fail "the settings are not in HKEY_CURRENT_USER\\Software\\tolmark\\main"
fi
search_and_print chkFind_whole_word_only "$documents" "$tmp/own.txt"
if [[ $(wc -l <"$tmp/own.txt") -eq 3 ]] && grep -q '^Search Argument: "chkFind_whole_word_only"$' "$tmp/own.txt"; then
    say "ok: a search for a settings name finds nothing"
else
    cat "$tmp/own.txt"
    fail "a search for a settings name found the program's own settings"
fi
say "the live searches took $((SECONDS - start)) s"

say "$failures failed"
((failures == 0))
