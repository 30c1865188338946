// One search over a registry: the major-key table with its stacks of open keys,
// the resumable driver, the depth-first key walk, the value check and the hit
// tree it builds.
//
// Every level of every stack records where it stopped, so a scan can stop at
// any pump point (a pause or an Auto-Stop hit) and continue later exactly
// there. The walk is an explicit loop over the levels, so no registry, however
// deep, can overflow the call stack. The engine reaches its window only through
// ScanWindow; the path display, the counters and the progress value are state
// here that the window reads when it repaints.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DataSearch.h"
#include "HitTree.h"
#include "TextMatcher.h"
#include "TextPattern.h"
#include "registry/Registry.h"

namespace tolmark::engine {

using registry::Handle;
using registry::Status;

// Stage of a level: "IN" new, "VL" values under way, "SL" subkeys under way,
// "DN" finished (level 0 and a major key's status only).
enum class Stage : std::uint8_t { IN, VL, SL, DN };
const char* stageCode(Stage stage);

struct KeyLevel {
    Handle handle = registry::NullHandle; // 0 for a key that failed to open
    std::string name;
    bool shown = false;           // a node for this level exists in the hit tree
    std::int32_t valueIndex = 0;  // next value to enumerate
    std::int32_t subkeyIndex = 0; // next subkey to enumerate
    std::string nodeKey;          // key of this level's node, once it has one
    std::int32_t nodeIndex = -1;  // the same node as an index into the tree
    Stage stage = Stage::IN;
};

// A major key's stack of levels. Popping keeps the level's storage, so the walk's
// push and pop per subkey reuse buffers instead of allocating.
class LevelStack {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    KeyLevel& operator[](std::size_t i) { return m_items[i]; }
    const KeyLevel& operator[](std::size_t i) const { return m_items[i]; }
    KeyLevel& back() { return m_items[m_size - 1]; }
    const KeyLevel& back() const { return m_items[m_size - 1]; }
    const KeyLevel* begin() const { return m_items.data(); }
    const KeyLevel* end() const { return m_items.data() + m_size; }
    // Appends a new level: the given handle and name, nothing shown, stage "IN".
    KeyLevel& push(Handle handle, std::string_view name);
    void pop() { --m_size; }
    void clear() { m_size = 0; }

private:
    std::vector<KeyLevel> m_items;
    std::size_t m_size = 0;
};

struct MajorKey {
    std::string name;
    Stage status = Stage::IN;
    LevelStack levels;
};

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

struct ScanCounters {
    std::int32_t keysScanned = 0;
    std::int32_t valueNamesScanned = 0;
    std::int32_t valueDataScanned = 0;
    std::int32_t keyNameHits = 0;
    std::int32_t valueNameHits = 0;
    std::int32_t valueDataHits = 0;
    bool operator==(const ScanCounters&) const = default;
    ScanCounters& operator+=(const ScanCounters& other);
};

// A piece of a walk that another thread can do: the subkeys [begin, end) of one key,
// reached from the root in row `major` of the table by the subkey indexes and names of
// `path`; and what walking it gave.
struct SubtreeJob {
    int major = 0;
    std::vector<std::pair<std::uint32_t, std::string>> path;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool ok = false; // walked to its end without a failure
    ScanCounters counters;
    std::int32_t untimedHits = 0;
    // The nodes it made, the keys above it included, in the order made; none when it
    // made none (most jobs, and an empty tree costs an allocation).
    std::optional<HitTree> tree;
    std::unique_ptr<registry::ForkRecord> record;
};

class SubtreeWalkers;

// What the engine needs from the window that runs it.
class ScanWindow {
public:
    virtual ~ScanWindow() = default;
    // Pending user-interface events; handlers run here may request a pause.
    virtual void pump() = 0;
    // The window's TogglePause, called at an Auto-Stop hit.
    virtual void togglePause() = 0;
    // The Auto-Stop box as it is now (read at each hit).
    virtual bool autoStop() = 0;
    virtual bool isMinimized() = 0;
    virtual void restoreAndForeground() = 0;
    // The last root is finished.
    virtual void showCompletion() = 0;
    // A failure message for a plain OK message box titled with the program's title.
    virtual void showMessage(const std::string& text) = 0;
};

// Millisecond clock, wrapping as a 32-bit unsigned value.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t nowMs() = 0;
};
// A steady clock; the default for real scans.
Clock& steadyClock();

// What outlives a single scan: the node counter.
struct Session {
    std::int32_t nodeCount = 0;
};

enum class DriverResult { Finished, Paused, Failed, Refused };

class Scan {
public:
    Scan(registry::Registry& registry, ScanWindow& window, Session& session, std::string searchText,
         SearchOptions options, Clock& clock = steadyClock());
    Scan(registry::Registry& registry, ScanWindow& window, Session& session, std::string searchText,
         SearchOptions options, SearchExtras extras, Clock& clock = steadyClock());
    // Closes the keys still open on the stacks of an unfinished scan (never the roots).
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Scan set-up: counters and clock reset, the table rebuilt from the selected
    // roots. False when a root could not be queried (its message was shown).
    bool setUp();

    // The driver: runs the walk from the deepest level of the first unfinished root.
    // Refused while a walk is already running (a resume during a pump).
    DriverResult scanMajorKeys();

    // Timer tick: adds the time since LastTick to ElapsedMs while the clock runs. The
    // driver also calls it each time a walk call returns, so ElapsedMs is the whole
    // walking time however rarely the window's timer got to tick.
    void tickClock();

    // State the window reads and, for the pause request, writes.
    const std::string& searchText() const { return m_searchText; }
    const SearchOptions& options() const { return m_options; }
    const std::vector<MajorKey>& majorKeys() const { return m_table; }
    const ScanCounters& counters() const { return m_counters; }
    const HitTree& tree() const { return m_tree; }
    // A consumer told of every node as it is made (null: none).
    void setSink(HitSink* sink) { m_tree.setSink(sink); }
    // From now on the tree keeps only the nodes still open, for a sink that has taken
    // the others (before setUp).
    void streamTree() { m_tree = HitTree(HitTree::Keep::Open); }
    std::int32_t subKeyTotal() const { return m_subKeyTotal; }
    std::int32_t progressValue() const { return m_progress; }
    const std::string& scanningText() const { return m_scanning; }
    bool pauseRequested() const { return m_pauseRequested; }
    void setPauseRequested(bool requested) { m_pauseRequested = requested; }
    bool walking() const { return m_walking; }
    bool clockRunning() const { return m_clockRunning; }
    std::uint32_t lastTick() const { return m_lastTick; }
    std::int32_t elapsedMs() const { return m_elapsedMs; }
    bool finished() const { return m_finished; }
    // Hits left out by a time range because their key's last-write time is not known.
    std::int32_t untimedHits() const { return m_untimedHits; }

    // On a thread of SubtreeWalkers, over a fork of the registry: walks `job` as this
    // scan's own walk would have walked that part, into the job. The keys on its path
    // stay open for the next job, which often shares them.
    void walkSubtree(SubtreeJob& job, Handle root, std::string_view rootName);

private:
    bool loadMajorKey(Handle rootHandle, std::string_view name);
    bool recurseKey(int index, int depth);
    bool checkValues(int index, int depth);
    bool matchText(std::string_view text, int index) const {
        return (m_extras.pattern != nullptr ? patternMatches(text) : m_matcher.matches(text)) &&
               !isOwnSettingsPath(index);
    }
    bool isOwnSettingsPath(int index) const;
    void showKeyPath(int index, bool keyHit);
    // Makes the nodes of the levels down to `last` that have none yet.
    void showLevels(int index, std::size_t last, bool keyHit);
    // Takes a job another thread walked, below the level `depth` of the stack, as this
    // walk's own: false (nothing changed) when it would not give what walking it here
    // gives.
    bool takeSubtree(int index, std::size_t depth, SubtreeJob& job);
    bool walkersUsable() const;
    void closeHeldPath(std::size_t keep);

    void addMajorKey(std::string_view name);
    void initKeyStack(int index, Handle handle, std::string_view name);
    void pushKey(int index, Handle handle, std::string_view name);
    void popKey(int index);

    void showScanningPath(int index, int depth);
    void fail(std::string_view call, std::string_view word, Status status);
    void hitKeyName(int index);
    bool patternMatches(std::string_view text) const;
    // The examiner searches of one value's data; on a hit, `where` says where it lay.
    bool matchDataExtras(std::uint32_t type, int index, DataHit& where);
    // Offset in `text` of the first match inside one of its NUL-separated pieces.
    std::size_t findInPieces(std::string_view text, const TextPattern& pattern) const;
    // With `asciiBytes`, an ASCII search text is looked for bytewise (see foldOntoAscii).
    std::size_t findInPieces(std::string_view text, const TextMatcher& matcher,
                             bool asciiBytes) const;
    // `text` with the characters that fold onto the ASCII search text's letters
    // replaced by those letters (the text itself when it holds none).
    std::string_view foldOntoAscii(std::string_view text);
    bool typeExamined(std::uint32_t type) const;
    void buildCharacterSets();
    // False when `data` can hold the search text in none of its decodings.
    bool mayHoldText(std::string_view data) const;
    // A name on the path to the key given by SearchExtras::under, at that depth.
    bool onUnderPath(std::size_t depth, std::string_view name) const;
    // Where the last-write time of the key behind `handle` lies against the time range.
    enum class KeyTime : std::uint8_t { NotAsked, Inside, Outside, Unknown };
    KeyTime keyTimeOf(Handle handle);
    // Whether a hit in a key whose time is `time` is kept; counts those of unknown time.
    bool keepHit(KeyTime time);

    registry::Registry& m_registry;
    ScanWindow& m_window;
    Session& m_session;
    Clock& m_clock;
    std::string m_searchText;
    SearchOptions m_options;
    SearchExtras m_extras;
    TextMatcher m_matcher;
    std::vector<TextMatcher> m_underNames; // the names of SearchExtras::under, any case
    // For an ASCII search text, what any hit inside raw data needs there: the text's
    // own bytes, or its characters each followed by a zero byte (UTF-16LE at either
    // alignment), unless the data holds one of the UTF-16LE characters in m_foldingUnits
    // that fold onto its letters. Data holding none of these cannot hit.
    std::optional<TextMatcher> m_rawBytes;
    std::optional<TextMatcher> m_wideBytes;
    std::vector<std::string> m_foldingUnits;
    // For a search text with other characters, each character's matches: the UTF-16
    // units and the Windows-1252 bytes whose characters equal it under the case rule.
    // Data holding no run of them in the text's order cannot hit.
    std::vector<std::bitset<0x10000>> m_unitSets;
    std::vector<std::bitset<0x100>> m_byteSets;
    bool m_binaryMatchable; // the needle could occur in a REG_BINARY display text
    bool m_dwordMatchable;  // ... in a REG_DWORD display text
    // Bit t set: the data of type t is never matched, and is read only for a hit.
    std::uint32_t m_unreadData = 0;

    std::vector<MajorKey> m_table;
    ScanCounters m_counters;
    HitTree m_tree;
    std::int32_t m_subKeyTotal = 0;
    std::int32_t m_progress = 0;
    std::string m_scanning;
    bool m_pauseRequested = false;
    bool m_walking = false;
    bool m_finished = false;
    bool m_clockRunning = false;
    std::uint32_t m_lastTick = 0;
    std::int32_t m_elapsedMs = 0;
    std::int32_t m_untimedHits = 0;

    std::unique_ptr<SubtreeWalkers> m_walkers;
    // On a walker's thread: the level whose subkeys [.., m_jobEnd) are the job, and the
    // keys of the last job's path, still open.
    std::size_t m_jobDepth = SIZE_MAX;
    std::uint32_t m_jobEnd = 0;
    struct HeldKey {
        std::uint32_t index;
        std::string name;
        Handle handle;
    };
    Handle m_heldRoot = registry::NullHandle;
    std::vector<HeldKey> m_held;

    // Reused buffers of the walk.
    struct Frame {
        int depth;
        std::size_t savedLength;
        std::int32_t k;
        bool entered;
    };
    std::vector<Frame> m_frames;
    std::string m_name;
    std::string m_valueName;
    std::string m_data;
    std::string m_display;
    std::string m_stored;
    std::string m_folded;
    DataAsText m_dataText;
};

// lblET's text for an elapsed time: "HH:MM:SS.S".
std::string formatElapsed(std::int32_t elapsedMs);

} // namespace tolmark::engine
