// The command line's examiner searches: text inside binary data, bytes, regular
// expressions and one key's subtree. Their rows of the option table are defined here,
// and what they set is turned into the engine's SearchExtras.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/OptionTable.h"
#include "engine/Scan.h"
#include "engine/TextPattern.h"
#include "registry/Sources.h"

namespace tolmark::cli {

struct ExaminerArguments {
    bool binaryText = false;
    std::optional<std::string> hex; // the bytes as given
    bool regex = false;
    std::optional<std::string> under;            // the key as given
    std::vector<std::uint32_t> types;            // --type: the types to examine
    std::optional<std::uint64_t> modifiedAfter;  // FILETIME
    std::optional<std::uint64_t> modifiedBefore; // FILETIME
};

// The rows of these options, under their heading in --help, for what this build can do.
const std::vector<arguments::Option<ExaminerArguments>>& examinerOptions();

// What the scan needs from these options: the extras and the pattern they point to.
struct ExaminerSearch {
    engine::SearchExtras extras;
    std::unique_ptr<engine::TextPattern> pattern;
    std::optional<engine::Root> underRoot; // the root of --under's key
};

// Checks the options against each other and prepares them: the bytes parsed, the
// pattern compiled from `text`, --under's key split into its root and path. On an
// error returns false with its one-line message in *err.
bool prepareExaminerSearch(const ExaminerArguments& a, const std::string& text, bool matchCase,
                           ExaminerSearch& out, std::string* err);

// Whether `opened` can be searched with these options; not a time range over sources
// that hold no last-write times (false, with the message in *err).
bool checkSources(const ExaminerArguments& a, const registry::OpenedRegistry& opened,
                  std::string* err);

// Whether --under's key exists in `registry`; if not, false with the message in *err.
bool checkUnderKey(registry::Registry& registry, const ExaminerSearch& search,
                   const std::string& given, std::string* err);

} // namespace tolmark::cli
