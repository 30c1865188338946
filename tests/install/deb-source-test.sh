#!/usr/bin/env bash
# The deb-src entry that the Windows library builds add (scripts/deb-source.sh):
# in a folder of its own standing for /etc/apt, an entry copied from the
# machine's Debian entry holds each stanza or line once, also when an earlier
# copy holds them twice and when two builds add it at the same moment, and apt
# reads it without a "configured multiple times" warning.
set -uo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Runs add_deb_src twice at once, as two builds started together do, over etc folder $1.
add_twice_at_once() {
    (
        apt_etc=$1 as_root=() deb_source_caller=deb-source-test
        . "$source_dir/scripts/deb-source.sh"
        has_deb_src && echo "has_deb_src counted our own entry" >"$1/own-counted"
        add_deb_src &
        add_deb_src &
        wait
    )
}

# What apt says of the sources in etc folder $1.
apt_warnings() {
    apt-get -o Dir::Etc::sourcelist="$1/sources.list" -o Dir::Etc::sourceparts="$1/sources.list.d" \
        -o Dir::State::Lists="$tmp/lists" indextargets 2>&1 >/dev/null
}

debian_stanzas='Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main'
src_stanzas=${debian_stanzas//Types: deb/Types: deb-src}

# deb822: the machine's entry, and a copy of ours from before that holds it twice.
etc=$tmp/deb822
mkdir -p "$etc/sources.list.d" "$tmp/lists"
: >"$etc/sources.list"
printf '%s\n' "$debian_stanzas" >"$etc/sources.list.d/debian.sources"
printf '%s\n\n%s\n' "$src_stanzas" "$src_stanzas" >"$etc/sources.list.d/tolmark-deb-src.sources"
add_twice_at_once "$etc"
own=$etc/sources.list.d/tolmark-deb-src.sources
[[ -e $etc/own-counted ]] && fail "$(cat "$etc/own-counted")"
if [[ $(grep -c '^Types: deb-src$' "$own") -ne 2 ]] ||
    [[ $(grep -c '^URIs: http://deb.debian.org/debian-security$' "$own") -ne 1 ]]; then
    cat "$own"
    fail "the deb822 entry does not hold each of the two stanzas once"
fi
warnings=$(apt_warnings "$etc")
[[ -z $warnings ]] || fail "apt warns about the deb822 entry: $warnings"
leftovers=$(find "$etc/sources.list.d" -name 'tolmark-deb-src.sources.*')
[[ -z $leftovers ]] || fail "half-written files left behind: $leftovers"

# One-line format: a sources.list only.
etc=$tmp/one-line
mkdir -p "$etc/sources.list.d"
printf 'deb http://deb.debian.org/debian bookworm main\ndeb http://deb.debian.org/debian bookworm-updates main\n' \
    >"$etc/sources.list"
add_twice_at_once "$etc"
add_twice_at_once "$etc"
own=$etc/sources.list.d/tolmark-deb-src.list
if [[ $(grep -c '^deb-src http://deb.debian.org/debian bookworm main$' "$own") -ne 1 ]] ||
    [[ $(grep -c . "$own") -ne 2 ]]; then
    cat "$own"
    fail "the one-line entry does not hold each line once"
fi
warnings=$(apt_warnings "$etc")
[[ -z $warnings ]] || fail "apt warns about the one-line entry: $warnings"

[[ $failures -eq 0 ]] && echo "ok: each entry once, and apt reads both without a warning"
((failures == 0))
