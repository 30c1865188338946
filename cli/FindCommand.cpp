#include "FindCommand.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "ExaminerOptions.h"
#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "engine/ThreadStock.h"
#include "output/BodyfilePrinter.h"
#include "output/CsvPrinter.h"
#include "output/Escape.h"
#include "output/JsonPrinter.h"
#include "output/Output.h"
#include "output/RegPrinter.h"
#include "output/TextPrinter.h"
#include "registry/Platform.h"
#include "registry/SourceArguments.h"
#include "registry/Sources.h"
#include "registry/Text.h"

namespace tolmark::cli {

using engine::Root;

namespace {

constexpr const char* TryHelp = "Try 'tolmark-find --help' for more information.\n";

// The help text, for what this build can open.
std::string usage() {
    std::string text = R"(Usage: tolmark-find [OPTIONS] TEXT [SOURCE...]
       tolmark-find [OPTIONS] --hex BYTES [SOURCE...]

Searches a registry for TEXT and prints every hit with the keys that lead to it,
one full path per line (root\key\...\value=data), each as soon as it is found.

)";
    if (registry::SearchesLiveRegistryByDefault) {
        text += "Sources (several compose one registry; with none: this computer's registry):\n";
    } else {
        text += R"(Sources (several compose one registry; with none: the Wine prefix $WINEPREFIX,
else ~/.wine when it holds system.reg, else the bundled sample registry):
)";
    }
    text += R"(  FILE.reg               a regedit export (its keys go where their paths say) or a
                         Wine registry file (it goes under the root it names)
  HIVE                   a registry hive file: where Windows mounts it when its
                         header names it (ntuser.dat HKEY_CURRENT_USER, SYSTEM
                         HKEY_LOCAL_MACHINE\SYSTEM ...), else HKEY_LOCAL_MACHINE\NAME
  FOLDER                 a Wine prefix, the root or Windows folder of a Windows disk,
                         or a folder of hive files (each as if it were named)
  --mount KEY=FILE       put FILE's tree at KEY (e.g. HKEY_CURRENT_USER=NTUSER.DAT)
  --user NAME            the Windows user of a Windows folder who is HKEY_CURRENT_USER
  --no-logs              read dirty hives as they stand (by default the transaction
                         logs beside a dirty hive are replayed in memory first)
  -                      standard input (a pipe, like /dev/stdin and a FIFO)
  --sample               search the bundled sample registry

Roots to scan (default: HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_LOCAL_MACHINE,
HKEY_CURRENT_USER; giving any of these scans only those given):
  --root NAME            HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                         HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA, or
                         HKCR, HKCU, HKLM, HKU, HKCC, HKDD (any case)
  --hkcr --hkcu --hklm --hku --hkcc --hkdd   the same, one root each
  --all-roots            every root the desktop program lets you check here: on
                         the Windows NT family (and on Linux) HKEY_CLASSES_ROOT,
                         HKEY_USERS, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;
                         HKEY_CURRENT_CONFIG only when named; HKEY_DYN_DATA
                         exists only on the Windows 95 family

Where to look (default: all three; giving any looks only there):
  --key-names  --value-names  --value-data

Matching:
  --match-case           upper and lower case differ
  --whole-word           only occurrences delimited by a space, ', ., " or \
                         (or the text's start or end) count; only the first
                         occurrence in each name or value is examined

Speed:
  --threads N            threads that search (default: one a processor, at most
                         8); 1 searches on one thread. The hits, their order, the
                         counters and the messages are the same with any number
                         of threads

Output:
  --format FORMAT        text (the default): one full path per line and node;
                         json: one JSON object per line and node (below);
                         csv: one record per node (columns below);
                         reg: a regedit file (Windows Registry Editor
                         Version 5.00, UTF-16LE) of the matched keys and
                         values, for regedit or reg import; it leaves out,
                         with a warning each, every key whose name holds a
                         carriage return, a line feed, a NUL or a backslash
                         (and all below it) and every value whose name holds
                         one of the first three: regedit would read the rest
                         of such a name as lines of their own;
                         bodyfile: a TSK 3 body file for timeline tools
                         (mactime), one line per node (below)
  --json                 the same as --format json
  --csv-raw              csv fields as they are: by default a field that
                         starts with =, +, -, @, a tab or a carriage return
                         gets a leading ' so that a spreadsheet does not take
                         it for a formula
  -h, --help             show this help

Deleted records:
  --deleted              also search what hive files hold of deleted keys and
                         values: records found in the hive's free cells, in the
                         unused ends of its cells and after its last bin, and,
                         for a hive replayed from its transaction logs, what the
                         replay removed or changed. They are searched with every
                         other option, like the live ones
)";
    text += examinerUsage();
    text += R"help(
In printed lines, control characters and bytes that are not UTF-8 are written as
\xNN (two hexadecimal digits), so one node is always one line; the C1 controls
U+0080 to U+009F, the line and paragraph separators U+2028 and U+2029, the
bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
U+202A to U+202E, U+2066 to U+2069) and unpaired UTF-16 surrogates as \u{XXXX};
backslashes, the path separator, are printed as they are. Messages escape them
the same way. The counters and the elapsed time go to standard error at the end.

--json fields, in this order (texts from the registry are {"text":"..."} when
they are valid UTF-8, with the characters escaped above as \uXXXX, else
{"bytes":"..."} holding them in base64, so no byte is lost; an unpaired
surrogate is there as its three-byte form, ED A0 80 for U+D800):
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
           REG_MULTI_SZ as a list of texts, any other type as a string of
           lower-case hexadecimal digits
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

// --hkcr and friends, spelt exactly so: two dashes and the short name in lower case.
std::optional<Root> rootOption(std::string_view arg) {
    if (!arg.starts_with("--") ||
        arg.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
        return std::nullopt;
    }
    for (std::size_t r = 0; r < registry::Roots.size(); ++r) {
        if (registry::equalsAsciiNoCase(arg.substr(2), registry::Roots[r].shortName)) {
            return static_cast<Root>(r);
        }
    }
    return std::nullopt;
}

std::optional<Root> parseRoot(std::string_view name) {
    const registry::PredefinedRoot* root = registry::findRoot(name);
    if (!root) {
        return std::nullopt;
    }
    return static_cast<Root>(root - registry::Roots.data());
}

struct Arguments {
    engine::SearchOptions options;
    std::optional<std::string> text;
    registry::SourceArguments sources;
    bool rootsChosen = false; // roots were named, not the default ones
    // Roots named one by one (--hkcu, --root NAME), not by --all-roots.
    std::array<bool, engine::RootCount> rootsNamed{};
    Format format = Format::Text;
    bool csvRaw = false;
    bool help = false;
    ExaminerArguments examiner;
    std::size_t textPlace = 0; // how many sources were named before the text
    std::optional<int> threads;
};

// One thread a processor, at most eight: past that the threads wait on each other and
// on the system more than they gain.
int defaultThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(processors, 1u, 8u));
}

// Has the search's threads, and the case tables a search that ignores case needs, made
// in the background while the sources open: each takes about as long as opening a big
// hive, and the search would otherwise wait for them after it.
void prepareSearch(int threads, bool matchCase) {
    engine::ThreadStock& stock = engine::ThreadStock::shared();
    if (!matchCase) {
        stock.run([] { registry::nonAsciiFoldingOnto(U'A'); });
    }
    if (threads > 1) {
        stock.prepare(threads + 1); // the walkers and the one that plans their work
    }
}

// A mistake on the command line; most are answered with a pointer to --help.
struct ParseError {
    ParseError(std::string text, bool usage = true) : message(std::move(text)), hint(usage) {}
    std::string message;
    bool hint;
};

// Parses the command line; on an error returns it.
std::optional<ParseError> parse(const std::vector<std::string>& args, Arguments& a) {
    bool anyRoot = false;
    bool anyPlace = false;
    bool keyNames = false, valueNames = false, valueData = false;
    bool optionsEnded = false;
    auto selectRoot = [&](Root root) {
        anyRoot = true;
        a.options.roots[static_cast<int>(root)] = true;
    };
    // A root named on the command line; one the platform does not have is an error.
    auto selectNamedRoot = [&](Root root) -> std::optional<ParseError> {
        if (root == Root::DynData && registry::platformId() == registry::PlatformWin32NT) {
            return ParseError("HKEY_DYN_DATA exists only on the Windows 95 family; this system "
                              "is of the NT family, which has no such root",
                              false);
        }
        selectRoot(root);
        a.rootsNamed[static_cast<int>(root)] = true;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!a.text) {
                a.text = arg;
                a.textPlace = a.sources.sources.size();
            } else {
                registry::addSource(a.sources, arg);
            }
            continue;
        }
        if (const registry::TakenOption taken = registry::takeSourceOption(args, i, a.sources);
            taken.taken) {
            if (!taken.error.empty()) {
                return taken.error;
            }
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "--json") {
            a.format = Format::Json;
        } else if (arg == "--csv-raw") {
            a.csvRaw = true;
        } else if (std::string problem;
                   const auto name = registry::optionValue(args, i, "--format", problem)) {
            if (!problem.empty()) {
                return problem;
            }
            const auto format = parseFormat(*name);
            if (!format) {
                return ParseError("unknown output format '" + *name +
                                  "' (text, json, csv, reg or bodyfile)");
            }
            a.format = *format;
        } else if (std::string problem;
                   const auto count = registry::optionValue(args, i, "--threads", problem)) {
            if (!problem.empty()) {
                return problem;
            }
            int n = 0;
            const auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), n);
            if (ec != std::errc() || end != count->data() + count->size() || n < 1 || n > 256) {
                return ParseError("--threads: '" + *count + "' is not a number from 1 to 256");
            }
            a.threads = n;
        } else if (arg == "--deleted") {
            a.sources.options.deleted = true;
        } else if (arg == "--match-case") {
            a.options.matchCase = true;
        } else if (arg == "--whole-word") {
            a.options.wholeWordOnly = true;
        } else if (arg == "--key-names") {
            anyPlace = keyNames = true;
        } else if (arg == "--value-names") {
            anyPlace = valueNames = true;
        } else if (arg == "--value-data") {
            anyPlace = valueData = true;
        } else if (arg == "--all-roots") {
            for (int r = 0; r < engine::RootCount; ++r) {
                if (engine::rootCheckable(static_cast<Root>(r), registry::platformId())) {
                    selectRoot(static_cast<Root>(r));
                }
            }
        } else if (std::string problem;
                   const auto name = registry::optionValue(args, i, "--root", problem)) {
            if (!problem.empty()) {
                return problem;
            }
            const auto root = parseRoot(*name);
            if (!root) {
                return "unknown root '" + *name + "'";
            }
            if (auto e = selectNamedRoot(*root)) {
                return e;
            }
        } else if (const auto root = rootOption(arg)) {
            if (auto e = selectNamedRoot(*root)) {
                return e;
            }
        } else if (std::optional<std::string> error;
                   takeExaminerOption(args, i, a.examiner, error)) {
            if (error) {
                return *error;
            }
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    a.rootsChosen = anyRoot;
    if (!anyRoot) {
        for (Root r : {Root::ClassesRoot, Root::Users, Root::LocalMachine, Root::CurrentUser}) {
            a.options.roots[static_cast<int>(r)] = true;
        }
    }
    if (anyPlace) {
        a.options.keyNames = keyNames;
        a.options.valueNames = valueNames;
        a.options.valueData = valueData;
    }
    return std::nullopt;
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

// The command line's window: nothing to pump but the output, never pauses,
// messages to standard error. It is also the scan's sink: it passes each node on
// to the printer and stops the walk, as a pause would, once the output fails.
class CliWindow final : public engine::QuietWindow, public engine::HitSink {
public:
    CliWindow(std::ostream& err, engine::HitSink& printer, output::BufferedOutput& out)
        : m_err(err), m_printer(printer), m_out(out) {}
    void attach(engine::Scan& scan) { m_scan = &scan; }
    bool outputFailed() const { return m_outputFailed; }

    void pump() override {
        if (!m_outputFailed && !m_out.flushIfDue()) {
            stop();
        }
    }
    void showMessage(const std::string& text) override { say(m_err, text); }
    bool node(const engine::HitTree& tree, std::size_t index) override {
        if (m_outputFailed || !m_printer.node(tree, index)) {
            stop();
            return false;
        }
        return true;
    }

private:
    void stop() {
        m_outputFailed = true;
        if (m_scan != nullptr) {
            m_scan->setPauseRequested(true);
        }
    }

    std::ostream& m_err;
    engine::HitSink& m_printer;
    output::BufferedOutput& m_out;
    engine::Scan* m_scan = nullptr;
    bool m_outputFailed = false;
};

int writeError(std::ostream& err, const output::Output& out) {
    say(err, "write error: " + out.error());
    return ExitError;
}

// Adapts an ostream (the tests' string streams) to an output.
class StreamOutput final : public output::Output {
public:
    explicit StreamOutput(std::ostream& stream) : m_stream(stream) {}
    bool write(std::string_view bytes) override {
        m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(m_stream);
    }
    bool flush() override { return static_cast<bool>(m_stream.flush()); }
    std::string error() const override { return m_stream ? "" : "the output stream failed"; }

private:
    std::ostream& m_stream;
};

bool g_leaveToProcessEnd = false;

// Keeps `object` to the end of the process when searches leave their work there, else
// lets it go now.
void leave(std::shared_ptr<void> object) {
    if (g_leaveToProcessEnd) {
        static auto* const left = new std::vector<std::shared_ptr<void>>;
        left->push_back(std::move(object));
    }
}

} // namespace

void leaveToProcessEnd() {
    g_leaveToProcessEnd = true;
}

void say(std::ostream& err, std::string_view message) {
    err << "tolmark-find: " << output::escapeControls(message) << '\n';
}

int runSearch(registry::Registry& registry, const Search& search, output::Output& out,
              std::ostream& err, const registry::OpenedRegistry* sources) {
    output::BufferedOutput buffered(out);
    std::unique_ptr<engine::HitSink> printer;
    output::RegPrinter* regPrinter = nullptr;
    switch (search.format) {
    case Format::Json:
        printer = std::make_unique<output::JsonPrinter>(buffered);
        break;
    case Format::Csv:
        printer = std::make_unique<output::CsvPrinter>(
            buffered,
            search.csvRaw ? output::CsvPrinter::Formulas::AsTheyAre
                          : output::CsvPrinter::Formulas::Neutralised,
            search.deleted);
        break;
    case Format::Bodyfile:
        printer = std::make_unique<output::BodyfilePrinter>(buffered);
        break;
    case Format::Reg: {
        auto reg = std::make_unique<output::RegPrinter>(buffered);
        regPrinter = reg.get();
        printer = std::move(reg);
        break;
    }
    case Format::Text:
        printer = std::make_unique<output::TextPrinter>(buffered);
        break;
    }
    engine::SearchExtras extras = search.extras;
    // The formats that show last-write times have the scan ask for them.
    extras.keyTimes = search.format == Format::Json || search.format == Format::Csv ||
                      search.format == Format::Bodyfile;
    extras.recordStates = search.deleted;
    CliWindow window(err, *printer, buffered);
    engine::Session session;
    auto owned = std::make_shared<engine::Scan>(registry, window, session, search.text,
                                                search.options, std::move(extras));
    engine::Scan& scan = *owned;
    window.attach(scan);
    // Every node is printed as it is made: the tree need hold only the open ones.
    scan.streamTree();
    scan.setSink(&window);
    if (!printer->begin()) {
        return writeError(err, buffered);
    }
    if (!scan.setUp()) {
        return ExitError;
    }
    const auto started = std::chrono::steady_clock::now();
    const engine::DriverResult result = scan.scanMajorKeys();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // The hits found so far are printed even when the scan stopped on a failure.
    if (window.outputFailed() || !printer->end()) {
        return writeError(err, buffered);
    }
    if (regPrinter != nullptr) {
        for (const registry::Notice& notice : regPrinter->notices()) {
            say(err, "warning: " + notice.message);
        }
    }
    // Damage is found as the walk opens the keys: it is told after the hits.
    if (sources != nullptr) {
        for (const std::string& line : sources->damage()) {
            say(err, "warning: " + line);
        }
    }
    if (const auto untimed = scan.untimedHits(); untimed > 0) {
        say(err, "warning: " +
                     (untimed == 1 ? std::string("1 hit left out: its key's last-write time is")
                                   : std::to_string(untimed) +
                                         " hits left out: their keys' last-write times are") +
                     " not known");
    }

    const engine::ScanCounters& c = scan.counters();
    err << "Key names:   " << c.keysScanned << " scanned, " << c.keyNameHits << " hits\n"
        << "Value names: " << c.valueNamesScanned << " scanned, " << c.valueNameHits << " hits\n"
        << "Value data:  " << c.valueDataScanned << " scanned, " << c.valueDataHits << " hits\n"
        << "E.T. " << engine::formatElapsed(static_cast<std::int32_t>(elapsed.count())) << '\n';

    const int status =
        result != engine::DriverResult::Finished || (sources != nullptr && sources->damaged())
            ? ExitError
            : (scan.tree().size() > 0 ? ExitHits : ExitNoHits);
    leave(std::move(owned));
    return status;
}

int runFind(const std::vector<std::string>& args, output::Output& out, std::ostream& err) {
    Arguments a;
    if (auto error = parse(args, a)) {
        say(err, error->message);
        if (error->hint) {
            err << TryHelp;
        }
        return ExitError;
    }
    if (a.help) {
        if (!out.write(usage()) || !out.flush()) {
            return writeError(err, out);
        }
        return ExitHits;
    }
    if (a.examiner.hex && a.text) {
        // Bytes take the place of the search text: every argument names a source.
        std::vector<registry::Source>& named = a.sources.sources;
        named.insert(named.begin() + static_cast<std::ptrdiff_t>(a.textPlace),
                     registry::Source{*a.text, std::nullopt});
    }
    if (a.examiner.hex) {
        a.text = std::string();
    }
    ExaminerSearch examiner;
    if (auto error = prepareExaminerSearch(a.examiner, a.text.value_or(std::string()),
                                           a.options.matchCase, examiner)) {
        say(err, *error);
        err << TryHelp;
        return ExitError;
    }
    if (examiner.underRoot) {
        const engine::Root root = *examiner.underRoot;
        if (a.rootsChosen &&
            (std::count(a.options.roots.begin(), a.options.roots.end(), true) != 1 ||
             !a.options.roots[static_cast<int>(root)])) {
            say(err, "--under scans its key's root only; other roots were chosen");
            return ExitError;
        }
        a.options.roots.fill(false);
        a.options.roots[static_cast<int>(root)] = true;
    }
    if (!a.text) {
        say(err, "no search text given");
        err << TryHelp;
        return ExitError;
    }
    if (!a.examiner.hex && isBlank(*a.text)) {
        say(err, "Please enter text to search for.");
        return ExitError;
    }

    if (const std::string error = registry::checkSourceArguments(a.sources); !error.empty()) {
        say(err, error);
        return ExitError;
    }
    const int threads = a.threads.value_or(defaultThreads());
    prepareSearch(a.examiner.under ? 1 : threads, a.options.matchCase);
    registry::OpenedRegistry opened = registry::openSourceArguments(a.sources);
    for (const std::string& note : opened.notes) {
        say(err, note);
    }
    for (const std::string& warning : opened.warnings) {
        say(err, "warning: " + warning);
    }
    if (!opened.registry) {
        say(err, opened.error);
        return ExitError;
    }
    // A root named for the search that nothing fills would be searched without a word.
    if (!examiner.underRoot) {
        for (std::size_t r = 0; r < registry::Roots.size(); ++r) {
            const registry::PredefinedRoot& root = registry::Roots[r];
            if (a.rootsNamed[r] && registry::isEmptyRoot(*opened.registry, root.handle)) {
                say(err, std::string(root.name) +
                             " is empty: no source fills it; mount a file "
                             "there with --mount " +
                             std::string(root.name) + "=FILE");
            }
        }
    }
    if (auto error = checkSources(a.examiner, opened)) {
        say(err, *error);
        return ExitError;
    }
    if (a.examiner.under) {
        if (auto error = checkUnderKey(*opened.registry, examiner, *a.examiner.under)) {
            say(err, *error);
            return ExitError;
        }
    }
    examiner.extras.threads = threads;
    const int status = runSearch(*opened.registry,
                                 Search{*a.text, a.options, a.format, std::move(examiner.extras),
                                        a.csvRaw, a.sources.options.deleted},
                                 out, err, &opened);
    leave(std::shared_ptr<registry::Registry>(std::move(opened.registry)));
    return status;
}

int runFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    StreamOutput stream(out);
    return runFind(args, stream, err);
}

} // namespace tolmark::cli
