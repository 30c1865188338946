// The source arguments both programs take, defined once: SOURCE... (a file or
// folder; "-" is standard input), --mount KEY=FILE, --user NAME, --no-logs and
// --sample.
//
// Each program has its own table of options, since what else it takes differs (the
// command line's search text and search options); both take these rows into it, so
// both read sources alike and say the same about mistakes.
#pragma once

#include <string>
#include <vector>

#include "OptionTable.h"
#include "registry/Sources.h"

namespace tolmark::arguments {

// The name standing for standard input as a source.
inline constexpr const char* StandardInputName = "-";

struct SourceArguments {
    std::vector<registry::Source> sources; // in the order named
    registry::SourceOptions options;       // --user, --no-logs, --sample
};

// The rows of the source options, and of the operands that name sources, as
// tolmark-find's --help shows them.
const std::vector<Option<SourceArguments>>& sourceOptions();

// The row of --deleted: the hives' deleted records are searched too. Both programs
// take it; tolmark-find's --help shows it in a part of its own.
const std::vector<Option<SourceArguments>>& deletedRecordsOptions();

// A word that is not an option: a file or folder to open, or "-" for standard input.
void addSource(SourceArguments& into, std::string path);

// Whether the arguments make sense as a whole; if not, false with the message in *err.
bool checkSourceArguments(const SourceArguments& arguments, std::string* err);

// Opens the sources named into `opened`, as registry::openSources does; with none
// named, `defaults` (what defaultSources() finds: the user's Wine prefix, or none for
// the bundled sample registry; on Windows builds the live registry) with
// chosenByDefault set and the choice said in a note. False when a source cannot be
// used, with the message in `err` when given.
bool openSourceArguments(
    const SourceArguments& arguments, registry::OpenedRegistry& opened, std::string* err,
    const std::vector<registry::Source>& defaults = registry::defaultSources());

} // namespace tolmark::arguments
