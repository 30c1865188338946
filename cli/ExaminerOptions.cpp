#include "ExaminerOptions.h"

#include <algorithm>

#include "engine/DataSearch.h"
#include "engine/FileTime.h"
#include "engine/FormatValue.h"
#include "registry/Registry.h"
#include "registry/Text.h"

#ifdef TOLMARK_HAVE_REGEX
#include "regex/RegexPattern.h"
#endif

namespace tolmark::cli {

namespace {

// "REG_SZ" or "sz" (any case), or a number (decimal or 0x hexadecimal).
std::optional<std::uint32_t> parseType(std::string_view name) {
    const std::string_view bare =
        registry::startsWithAsciiNoCase(name, "REG_") ? name.substr(4) : name;
    for (std::uint32_t type = 0; type <= registry::REG_QWORD; ++type) {
        const std::string full = engine::typeName(type);
        if (registry::equalsAsciiNoCase(bare, std::string_view(full).substr(4))) {
            return type;
        }
    }
    const bool hex = name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = hex ? name.substr(2) : name;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (d < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string> splitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        if (cut != 0) {
            parts.emplace_back(path.substr(0, cut));
        }
        if (cut == std::string_view::npos) {
            break;
        }
        path.remove_prefix(cut + 1);
    }
    return parts;
}

// The time of --modified-after or --modified-before.
bool setTime(std::optional<std::uint64_t>& into, std::string_view name, const std::string& value,
             std::string* err) {
    std::string problem;
    into = engine::parseIsoTime(value, &problem);
    if (!into) {
        *err = std::string(name) + ": " + problem;
        return false;
    }
    return true;
}

std::vector<arguments::Option<ExaminerArguments>> makeExaminerOptions() {
    using Row = arguments::Option<ExaminerArguments>;
    std::vector<Row> table = {
        Row{{}, {}, "\nExaminer searches:\n", {}},
        arguments::flag<ExaminerArguments>({"--binary-text"},
                                           "also search the data of raw types (REG_BINARY,\n"
                                           "REG_NONE, REG_RESOURCE_LIST, REG_QWORD and each\n"
                                           "type without a display format) as UTF-16LE and as\n"
                                           "Windows-1252 text; each NUL-separated string in\n"
                                           "it is matched as a name is; such a hit ends in\n"
                                           "\"[UTF-16LE text at offset N]\" (N: the byte\n"
                                           "offset in the data where it starts)",
                                           [](ExaminerArguments& a) { a.binaryText = true; }),
        Row{{"--hex"},
            "\"09 0A ...\"",
            "search the data of every value for these bytes\n"
            "instead of TEXT (strings as Windows stores them,\n"
            "in UTF-16LE); names are not searched, and every\n"
            "argument names a source",
            [](ExaminerArguments& a, std::string_view, const std::string& bytes, std::string*) {
                a.hex = bytes;
                return true;
            }},
        arguments::flag<ExaminerArguments>({"--regex"},
                                           "TEXT is a regular expression (PCRE2), matched\n"
                                           "against key names, value names and display texts\n"
                                           "(strings in double quotes); case-insensitive\n"
                                           "unless --match-case; --whole-word applies to its\n"
                                           "first match",
                                           [](ExaminerArguments& a) { a.regex = true; }),
        Row{{"--type"},
            "TYPE,...",
            "examine only values of these types: REG_SZ,\n"
            "REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_QWORD,\n"
            "REG_MULTI_SZ, REG_NONE, ... (REG_ may be left\n"
            "out, any case) or numbers (0x1F); other values are\n"
            "not counted; key names are still searched unless\n"
            "--value-names or --value-data chooses the places",
            [](ExaminerArguments& a, std::string_view, const std::string& list, std::string* err) {
                for (std::size_t start = 0; start <= list.size();) {
                    const std::size_t comma = std::min(list.find(',', start), list.size());
                    const std::string_view name =
                        std::string_view(list).substr(start, comma - start);
                    const auto type = parseType(name);
                    if (!type) {
                        *err = "--type: unknown value type '" + std::string(name) +
                               "' (REG_SZ, REG_BINARY, ... or a number)";
                        return false;
                    }
                    a.types.push_back(*type);
                    start = comma + 1;
                }
                return true;
            }},
        Row{{"--under"},
            "KEY",
            "scan only KEY's subtree (e.g. HKLM\\SYSTEM\\Select):\n"
            "its values and all below it, in its root only",
            [](ExaminerArguments& a, std::string_view, const std::string& key, std::string*) {
                a.under = key;
                return true;
            }},
        Row{{"--modified-after"},
            "TIME",
            "keep only hits in keys last written at or after",
            [](ExaminerArguments& a, std::string_view name, const std::string& time,
               std::string* err) { return setTime(a.modifiedAfter, name, time, err); }},
        Row{{"--modified-before"},
            "TIME",
            "TIME / before TIME (a value goes by the time of\n"
            "its key). TIME is ISO 8601 in UTC: 2024-01-31,\n"
            "2024-01-31T08:15:30Z or with an offset (+02:00).\n"
            "Hives, Wine files and the live registry have these\n"
            "times; regedit exports do not",
            [](ExaminerArguments& a, std::string_view name, const std::string& time,
               std::string* err) { return setTime(a.modifiedBefore, name, time, err); }},
    };
#ifndef TOLMARK_HAVE_REGEX
    table.push_back(Row{{}, {}, "  (this build was made without PCRE2: it has no --regex)\n", {}});
#endif
    return table;
}

} // namespace

const std::vector<arguments::Option<ExaminerArguments>>& examinerOptions() {
    static const std::vector<arguments::Option<ExaminerArguments>> table = makeExaminerOptions();
    return table;
}

bool prepareExaminerSearch(const ExaminerArguments& a, const std::string& text, bool matchCase,
                           ExaminerSearch& out, std::string* err) {
    out.extras.binaryText = a.binaryText;
    if (a.hex) {
        if (a.regex) {
            *err = "--hex and --regex cannot be combined";
            return false;
        }
        if (std::string error; !engine::parseHexBytes(*a.hex, out.extras.hexBytes, &error)) {
            *err = "--hex: " + error;
            return false;
        }
    }
    if (a.regex) {
#ifdef TOLMARK_HAVE_REGEX
        std::string error;
        out.pattern = regex::RegexPattern::compile(text, matchCase, &error);
        if (!out.pattern) {
            *err = "--regex: " + error;
            return false;
        }
        out.extras.pattern = out.pattern.get();
#else
        (void)text;
        (void)matchCase;
        *err = "--regex is not available in this build";
        return false;
#endif
    }
    out.extras.types = a.types;
    out.extras.modifiedAfter = a.modifiedAfter;
    out.extras.modifiedBefore = a.modifiedBefore;
    if (a.under) {
        std::vector<std::string> parts = splitKeyPath(*a.under);
        const registry::PredefinedRoot* root =
            parts.empty() ? nullptr : registry::findRoot(parts.front());
        if (root == nullptr) {
            *err = "--under: '" + *a.under + "' does not start with a root (HKLM, HKCU, ...)";
            return false;
        }
        out.underRoot = static_cast<engine::Root>(root - registry::Roots.data());
        parts.erase(parts.begin());
        out.extras.under = std::move(parts);
    }
    return true;
}

bool checkSources(const ExaminerArguments& a, const registry::OpenedRegistry& opened,
                  std::string* err) {
    if ((a.modifiedAfter || a.modifiedBefore) && !opened.untimedSources.empty()) {
        *err = "--modified-after and --modified-before need last-write times, which " +
               opened.untimedSources.front() +
               " does not hold (regedit exports have none; hives, Wine files and the live "
               "registry do)";
        return false;
    }
    return true;
}

bool checkUnderKey(registry::Registry& registry, const ExaminerSearch& search,
                   const std::string& given, std::string* err) {
    using namespace registry;
    Handle at = Roots[static_cast<std::size_t>(*search.underRoot)].handle;
    for (const std::string& part : search.extras.under) {
        Handle next = NullHandle;
        const Status status = registry.openKey(at, part, KEY_READ, next);
        if (!isPredefinedRoot(at)) {
            registry.closeKey(at);
        }
        if (status != ERROR_SUCCESS) {
            if (status == ERROR_FILE_NOT_FOUND) {
                *err = "--under: there is no key " + given;
            } else {
                *err = "--under: " + given + " cannot be opened (status " + std::to_string(status) +
                       ")";
            }
            return false;
        }
        at = next;
    }
    if (!isPredefinedRoot(at)) {
        registry.closeKey(at);
    }
    return true;
}

} // namespace tolmark::cli
