#include "FindCommand.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "ExaminerOptions.h"
#include "FindOptions.h"
#include "arguments/SourceArguments.h"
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
#include "registry/Sources.h"
#include "registry/Text.h"

namespace tolmark::cli {

using engine::Root;

namespace {

constexpr const char* TryHelp = "Try 'tolmark-find --help' for more information.\n";

// The processors this process may run on: under taskset or a container's CPU set these
// are fewer than the machine has, and threads beyond them only wait for each other.
unsigned usableProcessors() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return std::thread::hardware_concurrency();
}

// One thread a processor, at most eight: past that the threads wait on each other and
// on the system more than they gain.
int defaultThreads() {
    return static_cast<int>(std::clamp(usableProcessors(), 1u, 8u));
}

// Has the search's threads, and the case tables a search that ignores case needs, made
// in the background while the sources open: each takes about as long as opening a big
// hive, and the search would otherwise wait for them after it.
void prepareSearch(int threads, bool matchCase) {
    engine::ThreadStock& stock = engine::ThreadStock::shared();
    if (!matchCase) {
        // The case tables are made ahead of the walk that needs them. Memory running out
        // here is left to the walk: it makes what is missing itself, and says so when
        // memory runs out there too.
        stock.run([] {
            try {
                registry::nonAsciiFoldingOnto(U'A');
            } catch (const std::bad_alloc&) {
            }
        });
    }
    if (threads > 1) {
        // The search's own thread walks too, so threads - 1 walk beside it (the first
        // plans their work first). Two more wait in the stock: measured on three
        // processors, a search with them ends about a millisecond sooner, all of it in
        // the process's exit, and with fewer the exit is that much slower.
        stock.prepare(threads + 1);
    }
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

// Tells a notice on its own line: a note as it stands, a warning or damage after
// "warning: ".
void tell(std::ostream& err, const registry::Notice& notice) {
    say(err, notice.kind == registry::Notice::Kind::Note ? notice.message
                                                         : "warning: " + notice.message);
}

void tell(std::ostream& err, const std::vector<registry::Notice>& notices) {
    for (const registry::Notice& notice : notices) {
        tell(err, notice);
    }
}

// Tells what opening the sources said: the notes, then the warnings, each in the
// order it was met.
void tellOpening(std::ostream& err, const registry::OpenedRegistry& opened) {
    for (const bool notes : {true, false}) {
        for (const registry::Notice& notice : opened.notices) {
            if ((notice.kind == registry::Notice::Kind::Note) == notes) {
                tell(err, notice);
            }
        }
    }
}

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
    std::vector<registry::Notice> notices;
    if (regPrinter != nullptr) {
        notices = regPrinter->notices();
    }
    // Damage is found as the walk opens the keys: it is told after the hits.
    if (sources != nullptr) {
        for (registry::Notice& damage : sources->damage()) {
            notices.push_back(std::move(damage));
        }
    }
    if (const auto untimed = scan.untimedHits(); untimed > 0) {
        notices.push_back(
            {registry::Notice::Kind::Warning,
             {},
             (untimed == 1
                  ? std::string("1 hit left out: its key's last-write time is")
                  : std::to_string(untimed) + " hits left out: their keys' last-write times are") +
                 " not known"});
    }
    tell(err, notices);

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
    std::string error;
    if (!parseArguments(args, a, &error)) {
        say(err, error);
        if (a.pointToHelp) {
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
    if (!prepareExaminerSearch(a.examiner, a.text.value_or(std::string()), a.options.matchCase,
                               examiner, &error)) {
        say(err, error);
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

    if (!arguments::checkSourceArguments(a.sources, &error)) {
        say(err, error);
        return ExitError;
    }
    const int threads = a.threads.value_or(defaultThreads());
    prepareSearch(a.examiner.under ? 1 : threads, a.options.matchCase);
    // A hive's deleted records are recovered by the search's threads, which wait for
    // them anyway.
    a.sources.options.helpers = static_cast<std::size_t>(threads - 1);
    a.sources.options.elsewhere = [](std::function<void()> task) {
        return engine::ThreadStock::shared().run(std::move(task));
    };
    registry::OpenedRegistry opened;
    const bool sourcesOpened = arguments::openSourceArguments(a.sources, opened, &error);
    tellOpening(err, opened);
    if (!sourcesOpened) {
        say(err, error);
        return ExitError;
    }
    // A root named for the search that nothing fills would be searched without a word.
    if (!examiner.underRoot) {
        for (std::size_t r = 0; r < registry::Roots.size(); ++r) {
            const registry::PredefinedRoot& root = registry::Roots[r];
            if (a.rootsNamed[r] && registry::isEmptyRoot(*opened.registry, root.handle)) {
                tell(err, {{registry::Notice::Kind::Note,
                            {},
                            std::string(root.name) +
                                " is empty: no source fills it; mount a file there with --mount " +
                                std::string(root.name) + "=FILE"}});
            }
        }
    }
    if (!checkSources(a.examiner, opened, &error) ||
        (a.examiner.under &&
         !checkUnderKey(*opened.registry, examiner, *a.examiner.under, &error))) {
        say(err, error);
        return ExitError;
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
