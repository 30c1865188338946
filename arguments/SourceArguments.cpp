#include "SourceArguments.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "registry/FolderNames.h"

namespace tolmark::arguments {

using registry::Notice;
using registry::OpenedRegistry;
using registry::Source;

namespace {

// Which variable a default Wine prefix came from, for the note that names it.
std::string whereFrom(const std::string& prefix) {
    const char* winePrefix = std::getenv("WINEPREFIX");
    if (winePrefix && prefix == winePrefix) {
        return " ($WINEPREFIX)";
    }
    const char* home = std::getenv("HOME");
    if (home && *home && prefix == registry::fromPath(registry::toPath(home) / ".wine")) {
        return " (~/.wine)";
    }
    return {};
}

std::vector<Option<SourceArguments>> makeSourceOptions() {
    using Row = Option<SourceArguments>;
    return {
        Row{{},
            {},
            "a regedit export (its keys go where their paths say) or a\n"
            "Wine registry file (it goes under the root it names)",
            {},
            "FILE.reg"},
        Row{{},
            {},
            "a registry hive file: where Windows mounts it when its\n"
            "header names it (ntuser.dat HKEY_CURRENT_USER, SYSTEM\n"
            "HKEY_LOCAL_MACHINE\\SYSTEM ...), else HKEY_LOCAL_MACHINE\\NAME",
            {},
            "HIVE"},
        Row{{},
            {},
            "a Wine prefix, the root or Windows folder of a Windows disk,\n"
            "or a folder of hive files (each as if it were named)",
            {},
            "FOLDER"},
        Row{{"--mount"},
            "KEY=FILE",
            "put FILE's tree at KEY (e.g. HKEY_CURRENT_USER=NTUSER.DAT)",
            [](SourceArguments& a, std::string_view, const std::string& spec, std::string* err) {
                auto source = registry::parseMount(spec);
                if (!source) {
                    *err = "--mount needs KEY=FILE, got '" + spec + "'";
                    return false;
                }
                a.sources.push_back(std::move(*source));
                return true;
            }},
        Row{{"--user"},
            "NAME",
            "the Windows user of a Windows folder who is HKEY_CURRENT_USER",
            [](SourceArguments& a, std::string_view, const std::string& name, std::string* err) {
                if (name.empty()) {
                    *err = "--user needs a user name";
                    return false;
                }
                a.options.user = name;
                return true;
            }},
        flag<SourceArguments>({"--no-logs"},
                              "read dirty hives as they stand (by default the transaction\n"
                              "logs beside a dirty hive are replayed in memory first)",
                              [](SourceArguments& a) { a.options.applyLogs = false; }),
        Row{{}, {}, "standard input (a pipe, like /dev/stdin and a FIFO)", {}, StandardInputName},
        flag<SourceArguments>({"--sample"}, "search the bundled sample registry",
                              [](SourceArguments& a) { a.options.sample = true; }),
    };
}

} // namespace

const std::vector<Option<SourceArguments>>& sourceOptions() {
    static const std::vector<Option<SourceArguments>> table = makeSourceOptions();
    return table;
}

const std::vector<Option<SourceArguments>>& deletedRecordsOptions() {
    static const std::vector<Option<SourceArguments>> table = {
        flag<SourceArguments>({"--deleted"},
                              "also search what hive files hold of deleted keys and\n"
                              "values: records found in the hive's free cells, in the\n"
                              "unused ends of its cells and after its last bin, and,\n"
                              "for a hive replayed from its transaction logs, what the\n"
                              "replay removed or changed. They are searched with every\n"
                              "other option, like the live ones",
                              [](SourceArguments& a) { a.options.deleted = true; })};
    return table;
}

void addSource(SourceArguments& into, std::string path) {
    into.sources.push_back(Source{std::move(path), std::nullopt});
}

bool checkSourceArguments(const SourceArguments& arguments, std::string* err) {
    if (arguments.options.sample && !arguments.sources.empty()) {
        *err = "--sample cannot be combined with other sources";
        return false;
    }
    // Standard input can be read only once.
    const auto readsStandardInput = [](const Source& s) { return s.path == StandardInputName; };
    if (std::count_if(arguments.sources.begin(), arguments.sources.end(), readsStandardInput) > 1) {
        *err = "standard input (-) can be named only once";
        return false;
    }
    return true;
}

bool openSourceArguments(const SourceArguments& arguments, OpenedRegistry& opened, std::string* err,
                         const std::vector<Source>& defaults) {
    if (!arguments.sources.empty() || arguments.options.sample) {
        return registry::openSources(arguments.sources, arguments.options, opened, err);
    }
    const bool ok = registry::openSources(defaults, arguments.options, opened, err);
    opened.chosenByDefault = true;
    const auto note = [&opened](std::string file, std::string message) {
        opened.notices.push_back({Notice::Kind::Note, std::move(file), std::move(message)});
    };
    if (!defaults.empty()) {
        for (const Source& source : defaults) {
            note(source.path, "no source named: searching the Wine prefix " + source.path +
                                  whereFrom(source.path));
        }
    } else if (!registry::SearchesLiveRegistryByDefault) {
        note({}, "no source named and no Wine prefix found ($WINEPREFIX, ~/.wine): searching the "
                 "bundled sample registry, whose keys are examples, not this computer's");
    }
    return ok;
}

} // namespace tolmark::arguments
