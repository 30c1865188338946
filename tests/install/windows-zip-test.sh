#!/usr/bin/env bash
# The Windows download as a user unpacks it: scripts/make-windows-zip.sh builds it
# into a folder of this build tree; the zip holds the two programs (the desktop
# program for the GUI subsystem, tolmark-find for the console), README.txt with
# Windows line ends and no placeholder left, every file and folder README.txt
# names, the source of the build, and licence texts that all end in .txt (a
# double-click opens them). Skipped where MinGW-w64 or the static Qt for Windows
# is missing: the script would otherwise spend many minutes building Qt.
#
#   windows-zip-test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v zip >/dev/null ||
    ! command -v unzip >/dev/null || ! "$source_dir/scripts/build-qt-mingw.sh" --check >/dev/null 2>&1; then
    echo "SKIPPED: MinGW-w64, zip/unzip or the static Qt for Windows (scripts/build-qt-mingw.sh) is missing"
    exit 77
fi
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$work/dist" "$work/unpacked"
mkdir -p "$work/unpacked"
if ! zip_file=$(BUILD_DIR="$work/build" "$source_dir/scripts/make-windows-zip.sh" "$work/dist" | tail -n 1) ||
    [[ ! -f $zip_file ]]; then
    echo "FAILED: scripts/make-windows-zip.sh made no zip"
    exit 1
fi
unzip -q "$zip_file" -d "$work/unpacked" || fail "unzip could not read $zip_file"
name=$(basename "$zip_file" .zip)
dir=$work/unpacked/$name
[[ -d $dir ]] || {
    echo "FAILED: the zip holds no folder $name"
    exit 1
}

for f in tolmark.exe tolmark-find.exe README.txt LICENSE.txt licenses/qt/LGPL-3.0-only.txt; do
    [[ -s $dir/$f ]] || fail "$f is missing or empty"
done
kind=$(file -b "$dir/tolmark.exe")
[[ $kind == *'PE32+ executable (GUI) x86-64'* ]] || fail "tolmark.exe is not a 64-bit GUI program: $kind"
kind=$(file -b "$dir/tolmark-find.exe")
[[ $kind == *'PE32+ executable (console) x86-64'* ]] ||
    fail "tolmark-find.exe is not a 64-bit console program: $kind"

readme=$dir/README.txt
grep -q $'[^\r]$\|^$' "$readme" && fail "README.txt has lines without a Windows line end"
grep -n '@[A-Z_]*@' "$readme" && fail "README.txt keeps a placeholder"
# Every name README.txt gives of what lies in the folder is there.
while read -r path; do
    path=${path%%[).,]}
    [[ -e $dir/${path//\\//} ]] || fail "README.txt names $path, which the zip does not hold"
done < <(grep -o '\(licenses\\[^ )]*\|tolmark-source-[^ ]*\.tar\.gz\|[A-Za-z-]*\.exe\)' "$readme" | tr -d '\r' | sort -u)
tar -tzf "$dir"/tolmark-source-*.tar.gz | grep '^[^/]*/CMakeLists.txt$' >/dev/null ||
    fail "the source archive holds no CMakeLists.txt"

while IFS= read -r -d '' f; do
    [[ ${f,,} == *.txt ]] || fail "licence file ${f#"$dir"/} does not end in .txt"
    [[ -s $f ]] || fail "licence file ${f#"$dir"/} is empty"
done < <(find "$dir/licenses" -type f -print0)
for folder in qt qt/3rdparty mingw-w64; do
    [[ -n $(find "$dir/licenses/$folder" -type f 2>/dev/null) ]] || fail "licenses/$folder holds no licence"
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "The Windows zip $name holds what it should"
