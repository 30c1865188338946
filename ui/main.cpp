// tolmark, the desktop program. Optional arguments name the registry to search,
// as for tolmark-find: .reg files, hive files, Windows folders, Wine prefixes,
// --mount KEY=FILE and --user NAME. Without them it opens the bundled sample.
#include "ui/Program.h"
#include "ui/QtSettingsStore.h"
#include "ui/frmMain.h"

#include "engine/Scan.h"
#include "registry/Platform.h"
#include "registry/Sources.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Arguments {
    std::vector<tolmark::registry::Source> sources;
    tolmark::registry::SourceOptions options;
    std::string error;
    bool help = false;
};

Arguments parseArguments(const QStringList& arguments) {
    Arguments parsed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        const auto valueOf = [&](const char* option) -> std::string {
            const std::string prefix = std::string(option) + "=";
            if (argument.rfind(prefix, 0) == 0) {
                return argument.substr(prefix.size());
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i].toStdString();
            }
            parsed.error = std::string(option) + " needs a value";
            return {};
        };
        if (argument == "-h" || argument == "--help") {
            parsed.help = true;
        } else if (argument == "--mount" || argument.rfind("--mount=", 0) == 0) {
            const std::string value = valueOf("--mount");
            if (const auto source = tolmark::registry::parseMount(value)) {
                parsed.sources.push_back(*source);
            } else if (parsed.error.empty()) {
                parsed.error = "--mount expects KEY=FILE, got \"" + value + "\"";
            }
        } else if (argument == "--user" || argument.rfind("--user=", 0) == 0) {
            parsed.options.user = valueOf("--user");
        } else if (argument.rfind("--", 0) == 0) {
            parsed.error = "unknown option " + argument;
        } else {
            parsed.sources.push_back(tolmark::registry::Source{argument, std::nullopt});
        }
        if (!parsed.error.empty()) {
            break;
        }
    }
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolmark"));
    using namespace tolmark;

    const Arguments arguments = parseArguments(QApplication::arguments());
    if (arguments.help) {
        std::printf("usage: tolmark [SOURCE ...] [--mount KEY=FILE ...] [--user NAME]\n"
                    "SOURCE: a .reg file, a hive file, a Windows folder or a Wine prefix.\n"
                    "Without sources the bundled sample registry is searched.\n");
        return 0;
    }
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "tolmark: %s\n", arguments.error.c_str());
        return 2;
    }
    registry::OpenedRegistry opened = registry::openSources(arguments.sources, arguments.options);
    for (const std::string& warning : opened.warnings) {
        std::fprintf(stderr, "tolmark: %s\n", warning.c_str());
    }
    if (!opened.registry) {
        std::fprintf(stderr, "tolmark: %s\n", opened.error.c_str());
        ui::showMessageBox(nullptr, ui::fromUtf8(opened.error), ui::programTitle(),
                           QMessageBox::Critical);
        return 1;
    }

    ui::QtSettingsStore store;
    engine::Session session;
    ui::frmMain window(*opened.registry, store, session);
    if (!window.load(registry::platformId())) {
        return 1;
    }
    return QApplication::exec();
}
