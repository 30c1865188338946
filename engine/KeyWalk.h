// The depth-first walk of a registry's keys that every scan shares: the table of major
// keys with their stacks of open keys, the value checks, the time filter and the hit
// tree the walk builds. The main scan drives it over the roots (Scan); the walking
// threads run it over the subkeys of one key at a time (SubtreeWalkers).
//
// Every level of every stack records where it stopped, so a walk can stop at any pump
// point (a pause or an Auto-Stop hit) and continue later exactly there. The walk is an
// explicit loop over the levels, so no registry, however deep, can overflow the call
// stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HitTree.h"
#include "SearchMatcher.h"
#include "SearchOptions.h"
#include "TextMatcher.h"
#include "registry/Forking.h"
#include "registry/Registry.h"

namespace tolmark::engine {

using registry::Handle;
using registry::Status;

// Stage of a level: "IN" new, "VL" values under way, "SL" subkeys under way,
// "DN" finished (level 0 and a major key's status only).
enum class Stage : std::uint8_t { IN, VL, SL, DN };
const char* stageCode(Stage stage);

struct KeyLevel {
    Handle handle = registry::NullHandle;   // 0 for a key that failed to open
    registry::Registry* registry = nullptr; // the registry `handle` is open in
    // Where the key's subkeys and values are read: past any layer that passes the whole
    // subtree on (a mounted hive below its mount point), so a walk asks the backend
    // itself. Its subkeys are opened there, and their levels belong to it.
    registry::Registry* below = nullptr;
    Handle belowHandle = registry::NullHandle;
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
    // Appends a new level: the given key of `registry` and its name, nothing shown,
    // stage "IN".
    KeyLevel& push(registry::Registry& registry, Handle handle, std::string_view name);
    // The same, taking the text of `name` (its buffer swapped with the level's): a walk
    // pushes each subkey it opens with the name it was just given.
    KeyLevel& pushTaking(registry::Registry& registry, Handle handle, std::string& name);
    void pop() { --m_size; }
    void clear() { m_size = 0; }

private:
    KeyLevel& add(registry::Registry& registry, Handle handle); // every field but the name
    std::vector<KeyLevel> m_items;
    std::size_t m_size = 0;
};

struct MajorKey {
    std::string name;
    Stage status = Stage::IN;
    LevelStack levels;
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
    // Whether the window shows the path being scanned (the scan's scanningText); the
    // walk of one that does not keeps no such text up to date.
    virtual bool showsScanningPath() { return true; }
};

// What outlives a single scan: the node counter.
struct Session {
    std::int32_t nodeCount = 0;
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

// The deepest level whose subkeys form jobs.
inline constexpr std::size_t MaxJobDepth = 3;

// Jobs that other threads walked ahead of a walk, offered as the walk reaches them.
class JobSource {
public:
    virtual ~JobSource() = default;
    // The next job when it is the subkeys from `k` on of the key at level `depth`
    // (at most MaxJobDepth) of `levels`, the stack of row `major`, once it has been
    // walked; null when the next job is another. Each job is offered once.
    virtual SubtreeJob* next(int major, const LevelStack& levels, std::size_t depth,
                             std::uint32_t k) = 0;
    // Frees what the job holds.
    virtual void release(SubtreeJob& job) = 0;
};

class KeyWalk {
public:
    KeyWalk(registry::Registry& registry, ScanWindow& window, Session& session,
            std::string searchText, const SearchOptions& options, SearchExtras extras);
    // Closes the keys still open on the stacks (never the roots).
    ~KeyWalk();
    KeyWalk(const KeyWalk&) = delete;
    KeyWalk& operator=(const KeyWalk&) = delete;

    // RecurseKey: walks row `index` of the table from its level `depth` until the row's
    // stack is done, a pause stops it, or the run set by endRunAt() ends. False after a
    // failure (its message was shown).
    bool recurseKey(int index, int depth);
    // The walk of the key at level `depth` ends before its subkey `end` (the run a
    // walking thread was given); SIZE_MAX: no such end.
    void endRunAt(std::size_t depth, std::uint32_t end) {
        m_runDepth = depth;
        m_runEnd = end;
    }
    // Jobs walked ahead by other threads, taken in place of the walk's own where that
    // gives exactly what walking them gives (null: none).
    void setJobs(JobSource* jobs) { m_jobs = jobs; }

    // Counters, progress and table back to the start: the one row "DN" of level 0.
    void restart();
    // The counters and the untimed hits back to zero; the tree handed out.
    void clearCounts();
    std::optional<HitTree> takeTree();
    void addMajorKey(std::string_view name, Handle root);
    // The path display for row `index` down to level `depth`.
    void showScanningPath(int index, int depth);
    void fail(std::string_view call, std::string_view word, Status status);

    const SearchMatcher& matcher() const { return m_match; }
    const SearchOptions& options() const { return m_match.options(); }
    const SearchExtras& extras() const { return m_extras; }
    void setRecordStates(bool on) { m_extras.recordStates = on; }
    std::vector<MajorKey>& table() { return m_table; }
    const std::vector<MajorKey>& table() const { return m_table; }
    const ScanCounters& counters() const { return m_counters; }
    const HitTree& tree() const { return m_tree; }
    void setSink(HitSink* sink) { m_tree.setSink(sink); }
    // From now on the tree keeps only the nodes still open (before the walk starts).
    void streamTree() { m_tree = HitTree(HitTree::Keep::Open); }
    std::int32_t progressValue() const { return m_progress; }
    const std::string& scanningText() const { return m_scanning; }
    bool pauseRequested() const { return m_pauseRequested; }
    void setPauseRequested(bool requested) { m_pauseRequested = requested; }
    std::int32_t untimedHits() const { return m_untimedHits; }

private:
    // Where the last-write time of the key behind `handle` lies against the time range.
    enum class KeyTime : std::uint8_t { NotAsked, Inside, Outside, Unknown };
    // One call of the recursive walk: the level it walks, the path display's length
    // when it started, the subkey it is at, whether it has started (its values checked).
    struct Frame {
        int depth;
        std::size_t savedLength;
        std::int32_t k;
        bool entered;
    };
    // What a step of the walk leaves the top frame to do.
    enum class Step : std::uint8_t {
        Visit,      // go to its subkey k (a new top frame: start it)
        SubkeyDone, // its subkey k is done: the walk went back up to it
        Failed,     // the walk stops on a failure, its message shown
        RunEnded,   // the run set by endRunAt() is done
    };
    Step enterKey(int index, Frame& f);
    Step afterSubkey(int index, Frame& f);
    Step visitSubkey(int index, Frame& f);
    Step endOfSubkeys(int index, Frame& f);
    // A job that another thread walked from subkey f.k on, taken as this walk's own;
    // nothing when there is none to take.
    std::optional<Step> takeJobAt(int index, Frame& f);
    Step openSubkey(int index, Frame& f, bool candidate);
    // Stops the walk of a level after its subkey f.k: a resume goes on with the next.
    Step stopAfterSubkey(int index, const Frame& f);

    // CheckValues: the values of the key at level `depth`, from where it stopped.
    bool checkValues(int index, int depth);
    // Matches the value just enumerated (m_valueName, m_data) and counts it; true for a
    // hit that is kept.
    bool valueHits(int index, std::uint32_t type, const KeyLevel& level, KeyTime& keyTime);
    // Adds the node of a value hit, enumerated at `valueIndex`, under the key at level
    // `depth`.
    void showValue(int index, int depth, std::uint32_t type, std::uint32_t valueIndex);
    // Takes a job another thread walked, below the level `depth` of the stack, as this
    // walk's own: false (nothing changed) when it would not give what walking it here
    // gives.
    bool takeSubtree(int index, std::size_t depth, SubtreeJob& job);

    bool isOwnSettingsPath(int index) const;
    void showKeyPath(int index, bool keyHit);
    // Makes the nodes of the levels down to `last` that have none yet.
    void showLevels(int index, std::size_t last, bool keyHit);
    // A name on the path to the key given by SearchExtras::under, at that depth.
    bool onUnderPath(std::size_t depth, std::string_view name) const;
    KeyTime keyTimeOf(const KeyLevel& level);
    // Whether a hit in a key whose time is `time` is kept; counts those of unknown time.
    bool keepHit(KeyTime time);

    registry::Registry& m_registry;
    registry::Forking* m_forking; // m_registry's thread protocol, if it has one
    ScanWindow& m_window;
    Session& m_session;
    SearchExtras m_extras;
    SearchMatcher m_match;
    const SearchOptions& m_options;        // m_match's
    std::vector<TextMatcher> m_underNames; // the names of SearchExtras::under, any case

    std::vector<MajorKey> m_table;
    ScanCounters m_counters;
    HitTree m_tree;
    std::int32_t m_progress = 0;
    std::string m_scanning;
    bool m_tracksScanning = true; // m_scanning is kept up to date key by key
    bool m_pauseRequested = false;
    std::int32_t m_untimedHits = 0;
    JobSource* m_jobs = nullptr;
    std::size_t m_runDepth = SIZE_MAX;
    std::uint32_t m_runEnd = 0;

    // Reused buffers of the walk.
    std::vector<Frame> m_frames;
    std::string m_name;
    std::string m_valueName;
    std::string m_data;
    ShownData m_shown;
};

} // namespace tolmark::engine
