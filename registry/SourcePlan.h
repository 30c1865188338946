// What the named sources become, decided before anything is opened: which hive file
// goes where and with which transaction logs, which .reg files load, which folders
// are read, and what is said of the files a folder source leaves out.
//
// The plan is made from what the probe of each named source found (its kind, its
// first bytes, a folder's hive files) and from the names in the folders; no hive is
// opened and nothing is mounted, so the rules can be checked without hives, as
// WindowsLayout's are. openSources then opens what the plan names, in its order, and
// says what each step says at its turn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Notice.h"
#include "SourceProbe.h"
#include "Sources.h"

namespace tolmark::registry {

// A hive file to open and mount.
struct PlannedHive {
    std::string file; // the hive file; "-" for standard input
    std::string name; // how messages name it: the file, or "(standard input)"
    std::string key;  // where its tree goes
    // Where it goes instead when another hive is at `key` by the time it is mounted: a
    // hive placed by the name its base block gives it (`calledItself`) yields to one
    // already there. Empty when `key` stands.
    std::string fallback;
    std::string calledItself;
    // A hive named on its own fails the source when it cannot be opened; a folder's is
    // left out with a warning.
    bool required = true;
    // Not a regular file: not opened at all; `notices` say why.
    bool leftOut = false;
    // The logs it is read with, when the plan found them; nullopt: those that lie
    // beside it when it is opened.
    std::optional<std::vector<std::string>> logs;
    std::vector<Notice> notices;    // said before it is opened
    std::vector<Notice> logNotices; // said then too, when logs are read
    std::string user;               // a Windows folder's profile it belongs to
    std::string currentUserKey;     // where it goes too when that is the current user
    // A named hive's probe, which holds a pipe's bytes; a folder's hive is probed when
    // it is opened.
    std::optional<SourceProbe> probe;
};

// A file of a Wine prefix to load as .reg text.
struct PlannedRegFile {
    std::string file;
    bool leftOut = false;        // not a regular file: not opened
    std::vector<Notice> notices; // said before it is loaded
};

struct PlannedSource {
    enum class Kind { Refused, Sample, RegText, Hive, WinePrefix, WindowsFolder, HiveFolder };
    Kind kind = Kind::Refused;
    Source source;
    std::string error;                    // Refused: the message, said when its turn comes
    std::optional<SourceProbe> probe;     // RegText: the probe holding its bytes
    std::vector<Notice> notices;          // said first at its turn (files left out)
    std::vector<PlannedHive> hives;       // Hive: the one; a folder's, in mounting order
    std::vector<PlannedRegFile> regFiles; // WinePrefix: system.reg, user.reg, userdef.reg
    std::vector<Notice> closingNotices;   // WinePrefix: said after its files
    std::string folder;                   // a folder source's folder as messages name it
};

struct SourcePlan {
    std::vector<PlannedSource> sources; // in the order they were named
    bool windowsFolderNamed = false;    // for --user, which only a Windows folder uses
};

// The plan for `sources`, each with the probe made of it (probes[i] of sources[i]).
// A source past the last probe could not be probed: the first is refused with the
// message `refusal`, and the plan ends there. No source named plans the sample
// registry.
SourcePlan planSources(const std::vector<Source>& sources, std::vector<SourceProbe> probes,
                       const std::string& refusal = {});

} // namespace tolmark::registry
