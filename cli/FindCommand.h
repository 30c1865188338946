// tolmark-find: one Continuous scan over a registry, printing each node of the hit
// tree (as a full path or a JSON line) the moment the scan makes it.
//
// The command is a function over its arguments, an output and an error stream so
// that tests run it in-process; main() only adapts the process's arguments and
// streams.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "FindOptions.h"
#include "engine/Scan.h"
#include "output/Output.h"
#include "registry/Registry.h"
#include "registry/Sources.h"

namespace tolmark::cli {

// Exit statuses: hits found, no hits, an error (bad arguments, a source that could
// not be opened or read whole, a registry call that failed during the scan, output
// that could not be written).
inline constexpr int ExitHits = 0;
inline constexpr int ExitNoHits = 1;
inline constexpr int ExitError = 2;

// From now on each search leaves its registry and its scan, threads and all, to the end
// of the process instead of taking them apart: the system takes back at once what a
// process held. For a program that ends after its one search, never for a caller that
// searches again.
void leaveToProcessEnd();

// `args` excludes the program name.
int runFind(const std::vector<std::string>& args, output::Output& out, std::ostream& err);
// The same over a stream (a write error is then only "the output stream failed").
int runFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct Search {
    std::string text;
    engine::SearchOptions options;
    Format format = Format::Text;
    engine::SearchExtras extras; // binary text, hex bytes, a pattern, types, a subtree
    bool csvRaw = false;         // CSV fields that a spreadsheet takes for formulas unchanged
    // Deleted records are searched too (the hives were opened asking for them): every
    // output marks them, and CSV has a state column.
    bool deleted = false;
};

// Scans `registry` and prints the hits to `out` while the scan goes on, then to
// `err` what of `sources` (when given) could not be read, and the counters; returns
// the exit status.
int runSearch(registry::Registry& registry, const Search& search, output::Output& out,
              std::ostream& err, const registry::OpenedRegistry* sources = nullptr);

// Writes "tolmark-find: " and `message`, escaped as printed lines are, as one line.
void say(std::ostream& err, std::string_view message);

} // namespace tolmark::cli
