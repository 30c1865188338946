// What one search looks for and where: the main window's choices and the examiner's
// searches of the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TextPattern.h"
#include "registry/Registry.h"

namespace tolmark::engine {

// The six roots in scanning order (not the order of the main window's boxes); each
// indexes its entry of registry::Roots.
enum class Root : std::uint8_t {
    ClassesRoot,
    Users,
    LocalMachine,
    DynData,
    CurrentUser,
    CurrentConfig
};
inline constexpr int RootCount = static_cast<int>(registry::Roots.size());
// Whether the main window lets the user check `root` on the platform family
// (registry::platformId()): the NT family has neither HKEY_CURRENT_CONFIG's nor
// HKEY_DYN_DATA's box to check, as they are grayed there.
bool rootCheckable(Root root, int platformId);

struct SearchOptions {
    std::array<bool, RootCount> roots{}; // indexed by Root
    bool matchCase = false;
    bool wholeWordOnly = false;
    bool keyNames = true;
    bool valueNames = true;
    bool valueData = true;
};

// Searches beyond the main window's, for examiners on the command line. The
// defaults leave the scan exactly as the main window runs it.
struct SearchExtras {
    // Data of raw types (REG_BINARY and the types without a display format of their
    // own) is also searched as text: UTF-16LE at either byte alignment and
    // Windows-1252, each NUL-separated piece matched as a name is.
    bool binaryText = false;
    // When not empty: these bytes are looked for in the data of every value, as
    // Windows stores it (strings as UTF-16LE), in place of the search text; names
    // are then not searched.
    std::string hexBytes;
    // When set: matched in place of the search text, under the same rules (case is
    // the pattern's own affair, the whole-word rule applies to its first match).
    // Not owned; it must outlive the scan.
    const TextPattern* pattern = nullptr;
    // When not empty: only values of these types are examined (and counted).
    std::vector<std::uint32_t> types;
    // When not empty: the path below the selected root of the one key whose subtree
    // is scanned. Only the keys on that path are walked above it; they and the key
    // itself are not candidates, and only the values from the key down are examined.
    std::vector<std::string> under;
    // When set: only hits whose key was last written at or after modifiedAfter and
    // before modifiedBefore are kept (FILETIME values, 100 ns units since 1601 UTC): a
    // key-name hit by its own key, a value hit by the key holding it. A key whose time
    // is not known never falls in the range.
    std::optional<std::uint64_t> modifiedAfter;
    std::optional<std::uint64_t> modifiedBefore;
    bool timeRange() const { return modifiedAfter || modifiedBefore; }
    // Each node of the hit tree gets its record's state from the registry (live, or
    // recovered from what a hive freed), for registries asked for deleted records.
    bool recordStates = false;
    // Each key node of the hit tree gets its key's last-write time (one more registry
    // call per node made, so only when an output shows the times).
    bool keyTimes = false;
    // Threads that walk: with more than one, the others walk subtrees ahead of the scan
    // on forks of the registry (where it can fork), and the scan takes their work in
    // place of its own wherever that gives exactly what its own walk would: the same
    // hits in the same order, the same counters, the same damage. Only for a window that
    // never stops the scan at a hit (a command line's Continuous scan).
    int threads = 1;
};

} // namespace tolmark::engine
