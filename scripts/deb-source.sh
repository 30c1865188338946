# Shared by the scripts that build a library for Windows from the source Debian
# ships into a cache (sourced, not run): their --prefix / --check modes and the
# cache's stamp, and fetching a Debian source package with apt-get source.
#
# apt-get source needs a deb-src entry. has_deb_src says whether one exists;
# add_deb_src copies the machine's own Debian entry, in whichever of the two
# formats apt reads it, into a file of our own, each entry once. Callers set `deb_source_caller`
# (the name messages start with) first.

# The mode asked for by the script's argument: build (none), prefix or check.
cache_mode() {
    case "${1:-}" in
        --prefix) echo prefix ;;
        --check) echo check ;;
        "") echo build ;;
        *)
            echo "usage: $0 [--prefix|--check]" >&2
            return 2
            ;;
    esac
}

# For the cache at prefix $2 in mode $1: --prefix prints the prefix, --check
# answers whether the cache is complete (its stamp written after the install), and a
# complete cache prints its prefix; each of these ends the script. Returns only when
# a build is due, with `as_root` set for the apt calls.
cache_answer() {
    local mode=$1 prefix=$2
    local stamp=$prefix/.tolmark-complete
    case "$mode" in
        prefix)
            echo "$prefix"
            exit 0
            ;;
        check)
            [ -f "$stamp" ]
            exit $?
            ;;
    esac
    if [ -f "$stamp" ]; then
        echo "$prefix"
        exit 0
    fi
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
}

# The apt configuration folder; tests point it at a folder of their own.
apt_etc=${apt_etc:-/etc/apt}
own_entry=tolmark-deb-src

# Whether an entry other than our own names deb-src: ours is remade from the
# others each time, so a copy it once took of itself (or of a second script's
# copy) does not stay.
has_deb_src() {
    local f
    for f in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*.list "$apt_etc"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "${f##*/}" in "$own_entry".*) continue ;; esac
        grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "$f" && return 0
    done
    return 1
}

# Writes $2 as file $1 in one step (a second script writing at the same time
# leaves one whole file, never a mix), and removes our entry in the other format.
write_own_entry() {
    local file=$apt_etc/sources.list.d/$own_entry.$1 other part
    part=$("${as_root[@]}" mktemp "$file.XXXXXX")
    printf '%s\n' "$2" | "${as_root[@]}" tee "$part" >/dev/null
    "${as_root[@]}" chmod 644 "$part"
    "${as_root[@]}" mv -f "$part" "$file"
    for other in sources list; do
        [ "$other" = "$1" ] || "${as_root[@]}" rm -f "$apt_etc/sources.list.d/$own_entry.$other"
    done
}

add_deb_src() {
    local f out=
    for f in "$apt_etc"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "${f##*/}" in "$own_entry".*) continue ;; esac
        # Each stanza of a deb822 file is one entry; copy those of Debian
        # itself whose types include deb, with their type changed to deb-src.
        out+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ && /URIs:[^\n]*debian/ {
                sub(/Types:[^\n]*/, "Types: deb-src"); print
            }' "$f")
        out+=$'\n\n' # $(...) drops the blank line that ends the last stanza
    done
    if [ -n "${out//[[:space:]]/}" ]; then
        # Each stanza once, however many files or suites repeat it.
        write_own_entry sources "$(printf '%s\n' "$out" | awk 'BEGIN { RS = ""; ORS = "\n\n" } !seen[$0]++')"
        return
    fi
    for f in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        case "${f##*/}" in "$own_entry".*) continue ;; esac
        out+=$(sed -nE 's/^[[:space:]]*deb([[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]*debian)/deb-src\1/p' "$f")
        out+=$'\n'
    done
    if [ -z "${out//[[:space:]]/}" ]; then
        echo "$deb_source_caller: no Debian entry in the apt sources to copy a deb-src entry from" >&2
        exit 1
    fi
    write_own_entry list "$(printf '%s\n' "$out" | awk 'NF && !seen[$0]++')"
}

# Unpacks source package $1 at version $2 into folder $3, adding a deb-src entry
# and updating the lists when needed. Where that version cannot be had (an
# archive that has moved on, a mirror without it), the other versions the lists
# know are tried, newest first.
fetch_deb_source() {
    local package=$1 version=$2 into=$3 other
    if ! has_deb_src; then
        add_deb_src
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    mkdir -p "$into"
    if (cd "$into" && apt-get source -qq "$package=$version"); then
        return 0
    fi
    for other in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
        [ "$other" = "$version" ] && continue
        if (cd "$into" && apt-get source -qq "$package=$other"); then
            return 0
        fi
    done
    echo "$deb_source_caller: apt-get source $package gave no version" >&2
    return 1
}
