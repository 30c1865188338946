#!/usr/bin/env bash
# Makes the Windows download: a zip with tolmark.exe (the desktop program) and
# tolmark-find.exe (the command line), both static, a README for Windows users,
# and the licence texts of everything linked into them, with where their source
# is. Cross-built with MinGW-w64 against the static Qt for Windows
# (scripts/build-qt-mingw.sh) and, where it can be built, PCRE2
# (scripts/build-pcre2-mingw.sh).
#
#   scripts/make-windows-zip.sh [OUTPUT_FOLDER]   (default dist/)
#
# Writes OUTPUT_FOLDER/tolmark-VERSION-windows-x64.zip and prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
build=${BUILD_DIR:-$root/build-windows}
triple=x86_64-w64-mingw32

qt=$("$root/scripts/build-qt-mingw.sh" | tail -n 1)
pcre2=
if [[ -x $root/scripts/build-pcre2-mingw.sh ]]; then
    pcre2=$("$root/scripts/build-pcre2-mingw.sh" | tail -n 1)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DTOLMARK_QT_PREFIX="$qt" -DTOLMARK_PCRE2_PREFIX="$pcre2" \
    -DTOLMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tolmark tolmark-find >/dev/null

version=$(sed -n 's/.*Version = "\(.*\)";/\1/p' "$root/ui/Program.h")
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
name=tolmark-$version-windows-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/licenses/qt" "$dir/licenses/mingw-w64"

for exe in ui/tolmark.exe cli/tolmark-find.exe; do
    $triple-strip -o "$dir/$(basename "$exe")" "$build/$exe"
done
# Text files with Windows line ends, so Notepad shows them as they are meant.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" \
    -e "s/@QT_SOURCE@/$(cat "$qt/share/licenses/SOURCE-PACKAGE")/g" \
    "$root/packaging/windows/README.txt" >"$stage/README.txt"
crlf "$stage/README.txt" "$dir/README.txt"
crlf "$root/LICENSE" "$dir/LICENSE.txt"
# Qt: its own licences, the bundled third-party code's and Debian's summary.
cp -r "$qt/share/licenses/." "$dir/licenses/qt/"
# The MinGW-w64 runtime linked in: GCC's support libraries (GPL with the GCC
# Runtime Library Exception), the mingw-w64 C runtime and winpthreads.
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licenses/mingw-w64/gcc-runtime-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$dir/licenses/mingw-w64/mingw-w64-copyright.txt"
if [[ -n $pcre2 && -f $pcre2/LICENCE ]]; then
    mkdir -p "$dir/licenses/pcre2"
    cp "$pcre2/LICENCE" "$dir/licenses/pcre2/LICENCE.txt"
    [[ -f $pcre2/debian-copyright ]] && cp "$pcre2/debian-copyright" "$dir/licenses/pcre2/"
fi
# Every licence text ends in .txt, so that a double-click opens it in Notepad.
find "$dir/licenses" -type f ! -iname '*.txt' -exec sh -c 'for f; do mv "$f" "$f.txt"; done' sh {} +
# Our own source of exactly this build, as the GPL and the LGPL ask.
git -C "$root" archive --format=tar.gz --prefix="tolmark-$version-$commit/" -o "$dir/tolmark-source-$commit.tar.gz" HEAD

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -9 "$out/$name.zip" "$name")
echo "$out/$name.zip"
