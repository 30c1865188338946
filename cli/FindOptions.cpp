/*
 * Turns the words of a tolmark-find command line into an Arguments and writes the --help text,
 * both from one table of option rows. makeFindOptions joins rows defined here with lifted rows for
 * sources, deleted records and examiner searches; findOptions keeps the result. parseArguments
 * runs the table over the words, each row's setter writing into the Arguments, and then fills in
 * what the setters left unchosen. Setters record not only a value but also that a choice was made
 * (rootsChosen, placesChosen, rootsNamed), and runFind relies on those marks later. usage prints
 * the same table between two fixed texts.
 */
#include "FindOptions.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "registry/Platform.h"
#include "registry/Registry.h"

namespace tolmark::cli {

using engine::Root;

namespace {

using Row = arguments::Option<Arguments>;

// A switch: `set` applied to the arguments.
template <class Set> Row flag(std::vector<std::string_view> names, std::string help, Set set) {
    return arguments::flag<Arguments>(std::move(names), std::move(help), set);
}

// Text shown in --help as it stands.
Row text(std::string lines) {
    // The row has no names and an empty setter, so it only carries help lines. Its text must bring
    // its own line breaks, a leading one included where a blank line is to set off a heading.
    return Row{{}, {}, std::move(lines), {}};
}

// The match is exact, so "JSON" is unknown and gives nullopt. A new format needs an entry here,
// its word in the help and the error message of --format, and a case in runSearch's switch, where
// the printer would otherwise stay null.
std::optional<Format> parseFormat(std::string_view name) {
    constexpr std::pair<std::string_view, Format> Formats[] = {{"text", Format::Text},
                                                               {"json", Format::Json},
                                                               {"csv", Format::Csv},
                                                               {"reg", Format::Reg},
                                                               {"bodyfile", Format::Bodyfile}};
    for (const auto& [word, format] : Formats) {
        if (name == word) {
            return format;
        }
    }
    return std::nullopt;
}

// A root named on the command line; one the platform does not have is an error.
bool selectNamedRoot(Arguments& a, const registry::PredefinedRoot& named, std::string* err) {
    // The root's number is its position in registry::Roots, found by subtracting addresses: the
    // third element gives 2. So `named` must refer to an element of that table, never to a copy,
    // and Root's values must follow the table's order.
    const auto root = static_cast<Root>(&named - registry::Roots.data());
    // Only HKEY_DYN_DATA depends on the platform here. The check comes before any mark is set, so
    // a refused root leaves the choice of roots as it was.
    if (root == Root::DynData && registry::platformId() == registry::PlatformWin32NT) {
        *err = "HKEY_DYN_DATA exists only on the Windows 95 family; this system is of the NT "
               "family, which has no such root";
        // The words were spelt correctly, so runFind prints this message without the line that
        // points to --help.
        a.pointToHelp = false;
        return false;
    }
    // Keeps parseArguments from adding the default roots, and lets runFind refuse --under when the
    // roots chosen are not exactly its key's root.
    a.rootsChosen = true;
    a.options.roots[static_cast<int>(root)] = true;
    // Kept apart from options.roots, which defaults and --all-roots fill too: only a root the user
    // named gets runFind's note that no source fills it.
    a.rootsNamed[static_cast<int>(root)] = true;
    return true;
}

// Either form ends with a line break, because the heading is shown as it stands and the first
// source option has to start on a line of its own.
std::string sourcesHeading() {
    if (registry::SearchesLiveRegistryByDefault) {
        return "Sources (several compose one registry; with none: this computer's registry):\n";
    }
    return R"(Sources (several compose one registry; with none: the Wine prefix $WINEPREFIX,
else ~/.wine when it holds system.reg, else the bundled sample registry):
)";
}

// The order of the rows is the order of --help, and a heading belongs to whatever rows come after
// it, so a row moved elsewhere changes the section it appears in.
std::vector<Row> makeFindOptions() {
    std::vector<Row> table = {text(sourcesHeading())};
    // These rows are written for the source arguments alone; lift makes them rows of Arguments by
    // applying their setters to its `sources` member.
    arguments::append(table, arguments::lift(arguments::sourceOptions(), &Arguments::sources));
    arguments::append(
        table,
        {
            text("\nRoots to scan (default: HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_LOCAL_MACHINE,\n"
                 "HKEY_CURRENT_USER; giving any of these scans only those given):\n"),
            Row{{"--root"},
                "NAME",
                "HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,\n"
                "HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA, or\n"
                "HKCR, HKCU, HKLM, HKU, HKCC, HKDD (any case)",
                [](Arguments& a, std::string_view, const std::string& name, std::string* err) {
                    const registry::PredefinedRoot* root = registry::findRoot(name);
                    if (root == nullptr) {
                        *err = "unknown root '" + name + "'";
                        return false;
                    }
                    // Passes on the table's own element, which selectNamedRoot needs in order to
                    // work out the root's number.
                    return selectNamedRoot(a, *root, err);
                }},
            // Spelt exactly so: two dashes and the short name in lower case.
            Row{{"--hkcr", "--hkcu", "--hklm", "--hku", "--hkcc", "--hkdd"},
                {},
                "the same, one root each",
                [](Arguments& a, std::string_view name, const std::string&, std::string* err) {
                    // Dropping the two dashes leaves the short name, "--hklm" becoming "hklm",
                    // which findRoot takes in any case. The result is used without a null check,
                    // so a name may join this row only if findRoot knows it without its dashes.
                    return selectNamedRoot(a, *registry::findRoot(name.substr(2)), err);
                },
                "--hkcr --hkcu --hklm --hku --hkcc --hkdd"},
            flag({"--all-roots"},
                 "every root the desktop program lets you check here: on\n"
                 "the Windows NT family (and on Linux) HKEY_CLASSES_ROOT,\n"
                 "HKEY_USERS, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;\n"
                 "HKEY_CURRENT_CONFIG only when named; HKEY_DYN_DATA\n"
                 "exists only on the Windows 95 family",
                 [](Arguments& a) {
                     // Sets rootsChosen and options.roots but not rootsNamed, so a root that stays
                     // empty is searched without a note. Roots already chosen by other options
                     // stay chosen, since nothing is cleared here.
                     for (int r = 0; r < engine::RootCount; ++r) {
                         if (engine::rootCheckable(static_cast<Root>(r), registry::platformId())) {
                             a.rootsChosen = true;
                             a.options.roots[r] = true;
                         }
                     }
                 }),
            text("\nWhere to look (default: all three; giving any looks only there):\n"),
            Row{{"--key-names", "--value-names", "--value-data"},
                {},
                {},
                [](Arguments& a, std::string_view name, const std::string&, std::string*) {
                    a.placesChosen = true;
                    // The positions 0, 1 and 2 are read back in the same order at the end of
                    // parseArguments. The last one takes every name that is not one of the first
                    // two, so a further name in this row would need a branch of its own.
                    a.places[name == "--key-names" ? 0 : name == "--value-names" ? 1 : 2] = true;
                    return true;
                },
                "--key-names  --value-names  --value-data"},
            text("\nMatching:\n"),
            flag({"--match-case"}, "upper and lower case differ",
                 [](Arguments& a) { a.options.matchCase = true; }),
            flag({"--whole-word"},
                 "only occurrences delimited by a space, ', ., \" or \\\n"
                 "(or the text's start or end) count; only the first\n"
                 "occurrence in each name or value is examined",
                 [](Arguments& a) { a.options.wholeWordOnly = true; }),
            text("\nSpeed:\n"),
            Row{{"--threads"},
                "N",
                "threads that search (default: one a processor, at most\n"
                "8); 1 searches on one thread. The hits, their order, the\n"
                "counters and the messages are the same with any number\n"
                "of threads",
                [](Arguments& a, std::string_view, const std::string& count, std::string* err) {
                    int n = 0;
                    const char* end = count.data() + count.size();
                    const auto [stop, ec] = std::from_chars(count.data(), end, n);
                    // from_chars skips no blanks and takes no plus sign, so " 4" and "+4" fail, as
                    // do an empty word and a number too big for int. "4x" parses as 4 but stops
                    // before the end, and "0", "-1" and "257" parse whole but lie outside the
                    // range.
                    if (ec != std::errc() || stop != end || n < 1 || n > 256) {
                        *err = "--threads: '" + count + "' is not a number from 1 to 256";
                        return false;
                    }
                    // Left unset without the option, in which case runFind takes defaultThreads()
                    // instead.
                    a.threads = n;
                    return true;
                }},
            text("\nOutput:\n"),
            Row{{"--format"},
                "FORMAT",
                "text (the default): one full path per line and node;\n"
                "json: one JSON object per line and node (below);\n"
                "csv: one record per node (columns below);\n"
                "reg: a regedit file (Windows Registry Editor\n"
                "Version 5.00, UTF-16LE) of the matched keys and\n"
                "values, for regedit or reg import; it leaves out,\n"
                "with a warning each, every key whose name holds a\n"
                "carriage return, a line feed, a NUL or a backslash\n"
                "(and all below it) and every value whose name holds\n"
                "one of the first three: regedit would read the rest\n"
                "of such a name as lines of their own;\n"
                "bodyfile: a TSK 3 body file for timeline tools\n"
                "(mactime), one line per node (below)",
                [](Arguments& a, std::string_view, const std::string& name, std::string* err) {
                    const auto format = parseFormat(name);
                    if (!format) {
                        *err = "unknown output format '" + name +
                               "' (text, json, csv, reg or bodyfile)";
                        return false;
                    }
                    // --json writes the same field, so of several format options the one applied
                    // last decides.
                    a.format = *format;
                    return true;
                }},
            flag({"--json"}, "the same as --format json",
                 [](Arguments& a) { a.format = Format::Json; }),
            flag({"--csv-raw"},
                 "csv fields as they are: by default a field that\n"
                 "starts with =, +, -, @, a tab or a carriage return\n"
                 "gets a leading ' so that a spreadsheet does not take\n"
                 "it for a formula",
                 [](Arguments& a) { a.csvRaw = true; }),
            flag({"-h", "--help"}, "show this help", [](Arguments& a) { a.help = true; }),
            text("\nDeleted records:\n"),
        });
    // Has to follow directly: the heading for these rows is the last row appended above.
    arguments::append(table,
                      arguments::lift(arguments::deletedRecordsOptions(), &Arguments::sources));
    arguments::append(table, arguments::lift(examinerOptions(), &Arguments::examiner));
    return table;
}

} // namespace

// The table is built on the first call and lives to the end of the process, so the reference stays
// valid. Parsing and help share it, so an option added to the table is both accepted and listed.
const std::vector<arguments::Option<Arguments>>& findOptions() {
    static const std::vector<arguments::Option<Arguments>> table = makeFindOptions();
    return table;
}

// On failure returns false with the message in *err; `a` may then hold the options applied before
// the faulty one, and the defaults below have not been filled in.
bool parseArguments(const std::vector<std::string>& args, Arguments& a, std::string* err) {
    const auto operand = [](Arguments& into, const std::string& word) {
        // The first word that is no option is taken as the search text, before it is known whether
        // --hex is given too. textPlace remembers how many sources came before it, so that runFind
        // can put it back among them: with "--hex 0A a b", "a" becomes the text at place 0 and "b"
        // a source, and runFind inserts "a" ahead of "b".
        if (!into.text) {
            into.text = word;
            into.textPlace = into.sources.sources.size();
        } else {
            arguments::addSource(into.sources, word);
        }
    };
    if (!arguments::parseCommandLine<Arguments>(findOptions(), args, a, operand, err)) {
        return false;
    }
    // Waits until the whole line is parsed, because a root may be named by its last word.
    // rootsNamed stays untouched, so an empty default root brings no note.
    if (!a.rootsChosen) {
        for (Root r : {Root::ClassesRoot, Root::Users, Root::LocalMachine, Root::CurrentUser}) {
            a.options.roots[static_cast<int>(r)] = true;
        }
    }
    // Once any place is chosen all three switches are overwritten: --key-names alone gives true,
    // false, false. With none chosen the options keep their initial values.
    if (a.placesChosen) {
        a.options.keyNames = a.places[0];
        a.options.valueNames = a.places[1];
        a.options.valueData = a.places[2];
    }
    return true;
}

std::string usage() {
    std::string text = R"(Usage: tolmark-find [OPTIONS] TEXT [SOURCE...]
       tolmark-find [OPTIONS] --hex BYTES [SOURCE...]

Searches a registry for TEXT and prints every hit with the keys that lead to it,
one full path per line (root\key\...\value=data), each as soon as it is found.

)";
    text += arguments::helpOf(findOptions());
    // The delimiter "help" is needed because the text itself holds a closing parenthesis followed
    // by a quote, as after "parent unknown", which would end a plain raw string there.
    text += R"help(
In printed lines, control characters and bytes that are not UTF-8 are written as
\xNN (two hexadecimal digits), so one node is always one line; the C1 controls
U+0080 to U+009F, the line and paragraph separators U+2028 and U+2029, the
bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
U+202A to U+202E, U+2066 to U+2069) and unpaired UTF-16 surrogates as \u{XXXX};
the last byte of a string stored in an odd number of bytes, which is half of
no UTF-16 character, as \x{NN}; backslashes, the path separator, are printed
as they are. Messages escape them the same way. The counters and the elapsed
time go to standard error at the end.

--json fields, in this order (texts from the registry are {"text":"..."} when
they are valid UTF-8, with the characters escaped above as \uXXXX, else
{"bytes":"..."} holding them in base64, so no byte is lost; an unpaired
surrogate is there as its three-byte form, ED A0 80 for U+D800, and a string's
odd last byte B as the four-byte UTF-8 pattern of the number 0x110100 + B
(F4 90 84 80 to F4 90 87 BF), which is past Unicode's end and no text holds):
  key      the node's key, e.g. "12K" (unique within a run)
  parent   the parent node's key; null for a root
  kind     "root", "key" or "value"
  text     the node's text: a root or key name, or a value's display name, "="
           and the display text of its data
  image    1 a key whose name matched, 3 a root, 4 a value of a text type
           (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_FULL_RESOURCE_DESCRIPTOR),
           5 a value of another type, 6 a key on the way to a hit
  path     the texts from the root down to the node, joined by backslashes
  name     (values) the value's own name; "" for the default value ({default})
  type     (values) its type: "REG_SZ", "REG_DWORD", ...; an unnamed type as
           "0x0000001F"
  data     (values) the display text of its data, as text shows it after "="
  size     (values) its size in bytes as Windows stores it (strings in UTF-16LE)
  value    (values) its data by type: REG_DWORD, REG_DWORD_BIG_ENDIAN and
           REG_QWORD as a number, REG_SZ and REG_EXPAND_SZ as a text,
           REG_MULTI_SZ as a list of texts, any other type, and a string
           stored in an odd number of bytes, as a string of lower-case
           hexadecimal digits of its stored bytes
  lastWrite (roots and keys) the key's last-write time, ISO 8601 in UTC, e.g.
           "2024-01-31T08:15:30.1234567Z"; null when the source has none

csv records: path (for a value, the path of its key), kind (root, key or
value), name, type, size (values), data (by type, as value above: numbers in
decimal, a REG_MULTI_SZ as a JSON array of strings, bytes in hex), last_write
(for a value, its key's), with --deleted state (live, deleted, deleted
in the logs); escaped as printed lines are, one record a line; a
field starting with =, +, -, @, a tab or a carriage return with a leading '
(see --csv-raw).

bodyfile lines: MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|
crtime, with the node's path as name (a value's as KEY\NAME) and its key's
last-write time as mtime (seconds since 1970); a deleted record's name ends
with " (deleted)" and its inode is its offset in the hive file.

What --deleted finds, and how sure it is:
  A deleted key is shown under its parent's path when its parent is known: a
  live key (whose last-write time is not older than its own), or another
  deleted key. One whose chain of parents breaks is shown under
  "(deleted, parent unknown)" below its hive's root, with as much of its path
  as could be followed; values no key claims under "(deleted values, key
  unknown)". Text lines of deleted records end with " [deleted]" (" [deleted in
  the logs]" for what the logs removed); JSON adds "deleted": true (or "by the
  logs"), "offset" (the record's byte offset in the hive file), "pathComplete"
  and, for values, "dataCertain". A record's name, type and time are as it was
  left; its data is certain only when no live or other recovered record holds
  its cell ("dataCertain": false: the cell may have been reused since).
  Example:
    tolmark-find --deleted --json --mount HKLM\SYSTEM=SYSTEM --hklm UsbStor

Exit status: 0 when there are hits, 1 when there are none, 2 on an error,
including output that could not be written, and a source that could not be read
whole: then what could be read was searched and printed, and standard error says
what could not.
)help";
    return text;
}

} // namespace tolmark::cli
