// tolmark, the desktop program. Optional arguments name the registry to search,
// as for tolmark-find: .reg files, hive files, Windows folders, Wine prefixes,
// --mount KEY=FILE, --user NAME and --no-logs. Without them it opens the user's Wine prefix
// ($WINEPREFIX or ~/.wine) when there is one, else the bundled sample registry.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments/OptionTable.h"
#include "arguments/SourceArguments.h"
#include "engine/Scan.h"
#include "output/Escape.h"
#include "registry/Platform.h"
#include "registry/Sources.h"
#include "ui/Program.h"
#include "ui/QtSettingsStore.h"
#include "ui/frmMain.h"
#ifdef _WIN32
#include "ui/win/WindowsPlatform.h"
#endif

namespace {

struct Arguments {
    tolmark::arguments::SourceArguments sources;
    std::string error;
    bool help = false;
};

// A message on standard error; the file's own bytes in it cannot drive the terminal.
void say(const std::string& message) {
    std::fprintf(stderr, "tolmark: %s\n", tolmark::output::escapeControls(message).c_str());
}

// Help and mistakes in the arguments, told before any window: on the terminal, or in
// a message box where a Windows program was started without one.
void tell(const std::string& text, bool error) {
#ifdef _WIN32
    if (!tolmark::ui::hasStandardStream(error)) {
        tolmark::ui::showSystemMessageBox(nullptr, QString::fromStdString(text).trimmed(),
                                          QStringLiteral("tolmark"),
                                          error ? QMessageBox::Warning : QMessageBox::Information);
        return;
    }
#endif
    std::fputs(text.c_str(), error ? stderr : stdout);
}

// The source options, --deleted, and -h or --help; every other word names a source.
const std::vector<tolmark::arguments::Option<Arguments>>& options() {
    using Row = tolmark::arguments::Option<Arguments>;
    static const std::vector<Row> table = [] {
        std::vector<Row> rows =
            tolmark::arguments::lift(tolmark::arguments::sourceOptions(), &Arguments::sources);
        tolmark::arguments::append(
            rows, tolmark::arguments::lift(tolmark::arguments::deletedRecordsOptions(),
                                           &Arguments::sources));
        rows.push_back(tolmark::arguments::flag<Arguments>({"-h", "--help"}, "show this help",
                                                           [](Arguments& a) { a.help = true; }));
        return rows;
    }();
    return table;
}

Arguments parseArguments(int argc, char** argv) {
    Arguments parsed;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto operand = [](Arguments& into, const std::string& word) {
        tolmark::arguments::addSource(into.sources, word);
    };
    if (tolmark::arguments::parseCommandLine<Arguments>(options(), args, parsed, operand,
                                                        &parsed.error)) {
        tolmark::arguments::checkSourceArguments(parsed.sources, &parsed.error);
    }
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    tolmark::ui::useByteStandardStreams();
#endif
    using namespace tolmark;
    // Read before Qt starts, so --help and mistakes need no display.
    const Arguments arguments = parseArguments(argc, argv);
    if (arguments.help) {
        tell(std::string("usage: tolmark [--sample | SOURCE ... [--mount KEY=FILE ...] [--user "
                         "NAME]\n"
                         "               [--no-logs] [--deleted]]\n"
                         "SOURCE: a .reg file, a hive file, a folder of hive files, a Windows "
                         "folder, a Wine prefix,\n"
                         "        or - for standard input;\n"
                         "--no-logs: dirty hives as they stand, their transaction logs not "
                         "applied;\n"
                         "--deleted: hive files' deleted keys and values are searched too,\n"
                         "  marked [deleted] (see tolmark-find --help);\n"
                         "--sample: the bundled sample registry.\n") +
                 (registry::SearchesLiveRegistryByDefault
                      ? "Without sources: this computer's registry.\n"
                      : "Without sources: $WINEPREFIX or ~/.wine, else the bundled sample "
                        "registry.\n"),
             false);
        return 0;
    }
    if (!arguments.error.empty()) {
        tell("tolmark: " + output::escapeControls(arguments.error) +
                 "\nTry 'tolmark --help' for more information.\n",
             true);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolmark"));
    registry::OpenedRegistry opened;
    std::string error;
    const bool sourcesOpened =
        tolmark::arguments::openSourceArguments(arguments.sources, opened, &error);
    // The notes first, then the warnings.
    for (const registry::Notice& notice : opened.notices) {
        if (notice.kind == registry::Notice::Kind::Note) {
            say(notice.message);
        }
    }
    for (const registry::Notice& notice : opened.notices) {
        if (notice.kind != registry::Notice::Kind::Note) {
            say("warning: " + notice.message);
        }
    }
    if (!sourcesOpened) {
        say(error);
        ui::showMessageBox(nullptr, ui::fromUtf8(error), ui::programTitle(), QMessageBox::Critical);
        return 1;
    }

    ui::QtSettingsStore store;
    engine::Session session;
    ui::frmMain window(*opened.registry, store, session);
    window.setRegistryInfo(opened);
    const bool noSourceNamed =
        arguments.sources.sources.empty() && !arguments.sources.options.sample;
    window.setRegistryEditor(ui::registryEditorAccess(
        opened, noSourceNamed ? registry::defaultSources() : std::vector<registry::Source>{}));
    window.setDeletedRecords(arguments.sources.options.deleted);
    if (!window.load(registry::platformId())) {
        return 1;
    }
    return QApplication::exec();
}
