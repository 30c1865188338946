// Where the registry comes from: the sources named on a command line (.reg
// exports, hive files, Windows folders, folders of hive files, Wine prefixes, or
// --mount KEY=FILE) composed into one six-root registry, and the default when none is
// named.
//
// What each source is comes from SourceProbe; what it becomes (which file goes where,
// with which logs) is decided first by SourcePlan, where a Windows folder's hives go
// from WindowsLayout; this module opens and mounts what the plan names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HiveRegistry.h"
#include "Notice.h"
#include "Registry.h"

namespace tolmark::registry {

// What this build opens with no source named, for the programs' help texts: the
// live registry rather than a Wine prefix or the bundled sample.
#ifdef TOLMARK_HAVE_WIN32_REGISTRY
inline constexpr bool SearchesLiveRegistryByDefault = true;
#else
inline constexpr bool SearchesLiveRegistryByDefault = false;
#endif

struct Source {
    std::string path;                    // a file or a folder
    std::optional<std::string> mountKey; // --mount KEY=FILE: the key its tree goes under
};

struct SourceOptions {
    std::optional<std::string> user; // --user NAME: the Windows user who is HKEY_CURRENT_USER
    bool sample = false;             // an empty list opens the sample registry even on Windows
    // A dirty hive with transaction logs beside it is read with the logs replayed in
    // memory (the files are never written); --no-logs reads every hive as it stands.
    bool applyLogs = true;
    // Hives also answer their deleted records (HiveRegistry::includeDeleted), and a hive
    // replayed from its logs what the replay removed or changed.
    bool deleted = false;
    // Recovering them runs while the rest opens, shared by up to `helpers` tasks given
    // to `elsewhere` (threads of their own without it).
    std::size_t helpers = HiveRegistry::defaultHelpers();
    RunElsewhere elsewhere = {};
};

struct OpenedRegistry {
    std::unique_ptr<Registry> registry; // null until the sources are opened
    // What opening said, in the order it was met: notes (what was chosen and why, when
    // chosenByDefault; the transaction logs replayed into a hive, "N log entries
    // applied from ...") and warnings (malformed lines, dirty hives, files left out, a
    // Wine prefix in use, ...). They are there when opening failed too.
    std::vector<Notice> notices;
    std::vector<std::string> dirtyFiles; // hives with unapplied transaction logs (also warned of)
    std::string description;             // what was opened, for a title or a log line
    // No source was named, so the program chose these (the Wine prefix, the sample).
    bool chosenByDefault = false;
    // Sources that hold no last-write times (regedit exports, the sample registry).
    std::vector<std::string> untimedSources;
    std::vector<const HiveRegistry*> hives; // the hive files read, owned by `registry`
    // A file of a folder source was left out: refused, or not a regular file (warned of).
    bool hiveLeftOut = false;

    // What could not be read of the hives so far, one Damage notice each naming the
    // file. It grows while the registry is walked: a damaged key is found when it is
    // opened.
    std::vector<Notice> damage() const;
    // True when some source could not be read whole: a hive left out, or damage().
    bool damaged() const;
};

// Opens and composes the sources into `opened`. An empty list opens the live registry
// on Windows builds (unless options.sample) and the bundled sample registry elsewhere.
// False when a source cannot be used, with the message (naming the file and the
// problem) in `err` when given; what was said up to then is in opened.notices.
bool openSources(const std::vector<Source>& sources, const SourceOptions& options,
                 OpenedRegistry& opened, std::string* err);

// The sources to open when none is named: $WINEPREFIX when set, else ~/.wine when it
// holds system.reg, else none (which opens the bundled sample registry). On Windows
// builds always none: the live registry.
std::vector<Source> defaultSources();
// The same choice from given values of WINEPREFIX and HOME (either may be null).
std::vector<Source> defaultSources(const char* winePrefix, const char* home);

// Parses "KEY=FILE" of --mount; nullopt when there is no '=' or either side is empty.
std::optional<Source> parseMount(const std::string& argument);

// True when `root` holds neither keys nor values: no source fills it.
bool isEmptyRoot(Registry& registry, Handle root);

} // namespace tolmark::registry
