// tolmark-find's options: one table, in the order --help shows them, that both the
// parser and --help are made from.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ExaminerOptions.h"
#include "arguments/OptionTable.h"
#include "arguments/SourceArguments.h"
#include "engine/Scan.h"

namespace tolmark::cli {

enum class Format { Text, Json, Csv, Reg, Bodyfile };

// What the command line says, as the options set it.
struct Arguments {
    engine::SearchOptions options;
    std::optional<std::string> text;
    arguments::SourceArguments sources;
    bool rootsChosen = false; // roots were named, not the default ones
    // Roots named one by one (--hkcu, --root NAME), not by --all-roots.
    std::array<bool, engine::RootCount> rootsNamed{};
    // --key-names, --value-names, --value-data: where to look, when any is given.
    bool placesChosen = false;
    std::array<bool, 3> places{};
    Format format = Format::Text;
    bool csvRaw = false;
    bool help = false;
    ExaminerArguments examiner;
    std::size_t textPlace = 0; // how many sources were named before the text
    std::optional<int> threads;
    // Whether a mistake in the arguments is answered with a pointer to --help: not
    // when the command line is right but this system cannot do what it asks.
    bool pointToHelp = true;
};

// Every option of tolmark-find, and the rows of --help between them.
const std::vector<arguments::Option<Arguments>>& findOptions();

// Reads the command line (without the program's name) into `a`: the first word that
// is not an option is the search text, the others name sources. False on a mistake,
// with its message in *err.
bool parseArguments(const std::vector<std::string>& args, Arguments& a, std::string* err);

// The help text, for what this build can open.
std::string usage();

} // namespace tolmark::cli
