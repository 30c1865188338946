/*
 * Walks registry keys depth first, matches key names, value names and data, and adds hits with the
 * keys above them to the tree. The position is kept twice: m_frames drives the running call of
 * recurseKey, while a major key's LevelStack holds open handles and the next value and subkey
 * index, which lets a paused walk go on. A frame passes through enterKey, then visitSubkey and
 * afterSubkey by turns until its subkeys end. takeJobAt and takeSubtree can replace a run of
 * subkeys by the result of a finished job.
 */
#include "KeyWalk.h"

#include "FormatValue.h"

namespace tolmark::engine {

using namespace registry;

namespace {

// An empty name counts as blank, a tab does not. HitTree::valueName relies on this when it gives
// back a blank name as that many spaces.
bool isBlank(std::string_view name) {
    return name.find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

const char* stageCode(Stage stage) {
    switch (stage) {
    case Stage::IN:
        return "IN";
    case Stage::VL:
        return "VL";
    case Stage::SL:
        return "SL";
    case Stage::DN:
        return "DN";
    }
    return "??";
}

KeyLevel& LevelStack::add(registry::Registry& registry, Handle handle) {
    // Slots above m_size are left from popped levels and used again, so each field must be set
    // here, and the name by push or pushTaking.
    if (m_size == m_items.size()) {
        m_items.emplace_back();
    }
    KeyLevel& level = m_items[m_size++];
    level.handle = handle;
    level.registry = &registry;
    level.belowHandle = handle;
    // `below` and `belowHandle` are used to read what lies in the key; `registry` and `handle`
    // stay the pair for closing it and asking its time. Without a handle there is nothing to look
    // up, and the given registry serves for both.
    level.below = handle != registry::NullHandle
                      ? &registry.subtreeBackend(handle, level.belowHandle)
                      : &registry;
    level.shown = false;
    level.valueIndex = 0;
    level.subkeyIndex = 0;
    level.nodeKey.clear();
    level.nodeIndex = -1;
    level.stage = Stage::IN;
    return level;
}

KeyLevel& LevelStack::push(registry::Registry& registry, Handle handle, std::string_view name) {
    KeyLevel& level = add(registry, handle);
    level.name.assign(name);
    return level;
}

KeyLevel& LevelStack::pushTaking(registry::Registry& registry, Handle handle, std::string& name) {
    KeyLevel& level = add(registry, handle);
    // The swap saves a copy, but leaves the slot's old text in the caller's string: after the call
    // the name must be read from the level.
    level.name.swap(name);
    return level;
}

ScanCounters& ScanCounters::operator+=(const ScanCounters& other) {
    keysScanned += other.keysScanned;
    valueNamesScanned += other.valueNamesScanned;
    valueDataScanned += other.valueDataScanned;
    keyNameHits += other.keyNameHits;
    valueNameHits += other.valueNameHits;
    valueDataHits += other.valueDataHits;
    return *this;
}

KeyWalk::KeyWalk(Registry& registry, ScanWindow& window, Session& session, std::string searchText,
                 const SearchOptions& options, SearchExtras extras)
    : m_registry(registry), m_forking(registry::forking(registry)), m_window(window),
      m_session(session), m_extras(std::move(extras)),
      m_match(std::move(searchText), options, m_extras), m_options(m_match.options()),
      m_tracksScanning(window.showsScanningPath()) {
    // One matcher for each key name on the way to the subtree to scan; entry 0 is for the keys
    // right below the root.
    for (const std::string& name : m_extras.under) {
        m_underNames.emplace_back(name, false, false);
    }
}

KeyWalk::~KeyWalk() {
    for (const MajorKey& major : m_table) {
        // Starts at level 1: the root's handle came from the caller of addMajorKey and is not
        // closed here. A handle goes back to the registry that it was opened through.
        for (std::size_t level = 1; level < major.levels.size(); ++level) {
            if (const KeyLevel& open = major.levels[level]; open.handle != NullHandle) {
                open.registry->closeKey(open.handle);
            }
        }
    }
}

void KeyWalk::restart() {
    m_counters = {};
    m_progress = 0;
    m_table.clear();
    // Entry 0 is a finished placeholder without levels, so the first major key added after this
    // has index 1.
    m_table.push_back(MajorKey{"", Stage::DN, {}});
}

void KeyWalk::clearCounts() {
    m_counters = {};
    m_untimedHits = 0;
}

std::optional<HitTree> KeyWalk::takeTree() {
    if (m_tree.size() == 0) {
        return std::nullopt;
    }
    std::optional<HitTree> tree(std::move(m_tree));
    // Moving from the tree does not reset its node count or its selected index, so a new tree must
    // take its place. The new one keeps all nodes and has no sink.
    m_tree = HitTree{};
    return tree;
}

void KeyWalk::addMajorKey(std::string_view name, Handle root) {
    m_table.push_back(MajorKey{std::string(name), Stage::IN, {}});
    m_table.back().levels.push(m_registry, root, name);
}

void KeyWalk::fail(std::string_view call, std::string_view word, Status status) {
    // Gives, for instance, "RegEnumKeyEx(RecurseKey) failed. Return=5".
    std::string text(call);
    text += " failed. ";
    text += word;
    text += '=';
    text += std::to_string(status);
    m_window.showMessage(text);
}

void KeyWalk::showScanningPath(int index, int depth) {
    const auto& levels = m_table[index].levels;
    // Builds the path anew from the levels: two backslashes and the root's name, then a space, a
    // backslash and the name for each level down to `depth`. During the walk openSubkey only
    // appends to it and afterSubkey cuts it back.
    m_scanning = "\\\\";
    m_scanning += levels[0].name;
    for (int l = 1; l <= depth; ++l) {
        m_scanning += " \\";
        m_scanning += levels[l].name;
    }
}

inline KeyWalk::Step KeyWalk::enterKey(int index, Frame& f) {
    f.entered = true;
    f.savedLength = m_scanning.size();
    KeyLevel& level = m_table[index].levels[f.depth];
    // A key resumed at its subkeys (stage SL) does not have its values checked again. A level
    // without a handle can be met here too, when the walk stopped at a matched key that could not
    // be opened.
    if ((level.stage == Stage::IN || level.stage == Stage::VL) && level.handle != NullHandle) {
        if (!checkValues(index, f.depth)) {
            return Step::Failed;
        }
        if (m_pauseRequested) {
            // Stopped among the values: the level stays on the stack with its value index, and
            // SubkeyDone lets the frames above store their own places and end in turn.
            m_frames.pop_back();
            return Step::SubkeyDone;
        }
    }
    // For a resumed key this is the subkey after the last one begun, otherwise 0.
    f.k = level.subkeyIndex;
    level.stage = Stage::SL;
    return Step::Visit;
}

inline KeyWalk::Step KeyWalk::afterSubkey(int index, Frame& f) {
    m_window.pump();
    // Must come before the index moves on, since stopAfterSubkey itself stores the place as f.k +
    // 1.
    if (m_pauseRequested) {
        return stopAfterSubkey(index, f);
    }
    if (f.depth == 0) {
        ++m_progress;
    }
    if (m_tracksScanning) {
        m_scanning.resize(f.savedLength);
    }
    // The end of a run is exclusive: with m_runEnd at 20, finishing subkey 19 makes f.k 20 and
    // ends the job.
    ++f.k;
    if (static_cast<std::size_t>(f.depth) == m_runDepth &&
        static_cast<std::uint32_t>(f.k) >= m_runEnd) {
        return Step::RunEnded; // a walker's job ends with its last subkey
    }
    return Step::Visit;
}

inline KeyWalk::Step KeyWalk::stopAfterSubkey(int index, const Frame& f) {
    // The subkey at f.k is either done or still on the stack as a deeper level with its own place.
    // Storing the next index keeps it from being walked twice on resume.
    m_table[index].levels[f.depth].subkeyIndex = f.k + 1;
    if (f.depth == 0) {
        ++m_progress;
    }
    m_frames.pop_back(); // `f` is no longer valid
    return Step::SubkeyDone;
}

[[gnu::always_inline]] inline KeyWalk::Step KeyWalk::visitSubkey(int index, Frame& f) {
    KeyLevel& level = m_table[index].levels[f.depth];
    const Status status = level.below->enumKey(level.belowHandle, static_cast<std::uint32_t>(f.k),
                                               m_name, MaxSubkeyNameLength);
    // An invalid handle is taken as the end of the subkeys and not as a failure, which allows for
    // levels that never got a handle.
    if (status == ERROR_NO_MORE_ITEMS || status == ERROR_INVALID_HANDLE) {
        return endOfSubkeys(index, f);
    }
    if (status != ERROR_SUCCESS) {
        fail("RegEnumKeyEx(RecurseKey)", "Return", status);
        return Step::Failed;
    }
    // Asked once the subkey at f.k is known to exist, so no job is sought past the end of the key.
    if (m_jobs != nullptr && static_cast<std::size_t>(f.depth) <= MaxJobDepth) {
        if (const std::optional<Step> step = takeJobAt(index, f)) {
            return *step;
        }
    }
    const auto childDepth = static_cast<std::size_t>(f.depth) + 1;
    // With two names on the way, children at depth 1 must match the first and those at depth 2 the
    // second; from depth 3 on all are walked and their names tested.
    if (childDepth <= m_underNames.size() && !onUnderPath(childDepth, m_name)) {
        // Off the way to the key whose subtree is scanned: not walked at all.
        if (f.depth == 0) {
            ++m_progress;
        }
        ++f.k;
        return Step::Visit;
    }
    // The keys on the way to that key, and the key itself, are not scanned.
    return openSubkey(index, f, childDepth > m_underNames.size());
}

inline KeyWalk::Step KeyWalk::endOfSubkeys(int index, Frame& f) {
    if (static_cast<std::size_t>(f.depth) == m_runDepth) {
        // A walker's key held fewer subkeys than counted: the job ends, and the key,
        // held for the next job, stays open.
        return Step::RunEnded;
    }
    MajorKey& major = m_table[index];
    KeyLevel& level = major.levels[f.depth];
    // The root is marked done and keeps its level and handle. Any other key is closed and its
    // level popped, so the parent is again the deepest level.
    if (f.depth == 0) {
        level.stage = Stage::DN;
        major.status = Stage::DN;
    } else {
        const Status closed = level.registry->closeKey(level.handle);
        // An invalid handle is accepted, in line with visitSubkey ending such a level quietly.
        if (closed != ERROR_SUCCESS && closed != ERROR_INVALID_HANDLE) {
            fail("RegCloseKey(RecurseKey)", "Return", closed);
            return Step::Failed;
        }
        major.levels.pop();
    }
    m_frames.pop_back();
    return Step::SubkeyDone;
}

inline std::optional<KeyWalk::Step> KeyWalk::takeJobAt(int index, Frame& f) {
    LevelStack& levels = m_table[index].levels;
    const auto depth = static_cast<std::size_t>(f.depth);
    // A job stands for the subkeys from f.k up to, but not including, its end.
    SubtreeJob* job = m_jobs->next(index, levels, depth, static_cast<std::uint32_t>(f.k));
    if (job == nullptr) {
        return std::nullopt;
    }
    const bool taken = takeSubtree(index, depth, *job);
    // Read before release, after which the job must no longer be touched. The job is released
    // whether or not its result was taken.
    const std::uint32_t end = job->end;
    m_jobs->release(*job);
    // Nothing has changed in this case, so the caller goes on to walk the subkey at f.k itself.
    if (!taken) {
        return std::nullopt;
    }
    if (f.depth == 0) {
        // A job for subkeys 3 to 10, with 10 excluded, adds 7, as walking them one by one would.
        m_progress += static_cast<std::int32_t>(end) - f.k;
    }
    f.k = static_cast<std::int32_t>(end);
    m_window.pump();
    if (m_pauseRequested) {
        // f.k is already the next subkey to visit, so no 1 is added, unlike in stopAfterSubkey.
        levels[depth].subkeyIndex = f.k;
        m_frames.pop_back();
        return Step::SubkeyDone;
    }
    return Step::Visit;
}

[[gnu::always_inline]] inline KeyWalk::Step KeyWalk::openSubkey(int index, Frame& f,
                                                                bool candidate) {
    LevelStack& levels = m_table[index].levels;
    if (candidate) {
        ++m_counters.keysScanned;
    }
    if (m_tracksScanning) {
        m_scanning += " \\";
        m_scanning += m_name;
    }
    Handle child = NullHandle;
    registry::Registry& parent = *levels[f.depth].below;
    Status opened = parent.openEnumerated(levels[f.depth].belowHandle,
                                          static_cast<std::uint32_t>(f.k), m_name, child);
    // A key that may not be read, or that went away after it was enumerated, does not fail the
    // walk: it goes on as a level without a handle.
    if (opened == ERROR_ACCESS_DENIED || opened == ERROR_FILE_NOT_FOUND) {
        child = NullHandle;
        opened = ERROR_SUCCESS;
    }
    if (opened != ERROR_SUCCESS) {
        fail("RegOpenKeyEx(RecurseKey)", "Return", opened);
        return Step::Failed;
    }
    // Pushed before the tests, because isOwnSettingsPath, keyTimeOf and showKeyPath read the new
    // key from the stack. From here on use `name`, as m_name has been swapped away.
    const std::string& name = levels.pushTaking(parent, child, m_name).name;
    if (candidate && m_options.keyNames && m_match.matchesText(name) && !isOwnSettingsPath(index) &&
        (!m_extras.timeRange() || keepHit(keyTimeOf(levels.back())))) {
        ++m_counters.keyNameHits;
        showKeyPath(index, true);
        if (m_window.autoStop()) {
            m_window.togglePause();
            // The matched key stays the deepest level, to be examined first on resume.
            return stopAfterSubkey(index, f);
        }
    }
    if (child == NullHandle) {
        levels.pop(); // a key that failed to open is tested by its name only
        return Step::SubkeyDone;
    }
    // No work is done on the child yet: the loop in recurseKey finds the frame not entered and
    // begins with its values.
    m_frames.push_back(Frame{static_cast<int>(levels.size() - 1), 0, 0, false});
    return Step::Visit;
}

// The walk keeps the frames of the recursive procedure on a stack of its own. The top
// frame either starts (its values are checked), or takes control back from the subkey
// it was at, or goes to that subkey: opens it and, when it opens, starts a frame for it.
bool KeyWalk::recurseKey(int index, int depth) {
    // Returns false only when a registry call failed. A finished key, a pause and the end of a
    // job's run all give true; what is left to do is then in the levels, not in the frames.
    m_frames.clear();
    m_frames.push_back(Frame{depth, 0, 0, false});
    bool subkeyDone = false;
    while (!m_frames.empty()) {
        Frame& f = m_frames.back();
        Step step = Step::Visit;
        if (!f.entered) {
            step = enterKey(index, f);
        } else if (subkeyDone) {
            step = afterSubkey(index, f);
        }
        if (step == Step::Visit) {
            step = visitSubkey(index, f); // may start a new frame: `f` is then no longer valid
        }
        if (step == Step::Failed) {
            return false;
        }
        if (step == Step::RunEnded) {
            m_frames.clear();
            return true;
        }
        // Tells the next round that the frame now on top has a subkey behind it and must pass
        // through afterSubkey. After Visit it is false, and the top frame is either new or already
        // at its next subkey.
        subkeyDone = step == Step::SubkeyDone;
    }
    return true;
}

inline bool KeyWalk::valueHits(int index, std::uint32_t type, const KeyLevel& level,
                               KeyTime& keyTime) {
    ++m_counters.valueNamesScanned;
    ++m_counters.valueDataScanned;
    // The display text is made only when it is matched or shown.
    m_shown.formatted = false;
    m_shown.inData = false;
    bool nameHit = m_options.valueNames && m_match.matchesText(m_valueName);
    bool dataHit = m_options.valueData && m_match.matchesData(type, m_data, m_shown);
    if ((nameHit || dataHit) && isOwnSettingsPath(index)) {
        nameHit = false; // the program's own settings are never a hit
        dataHit = false;
    }
    if ((nameHit || dataHit) && m_extras.timeRange()) {
        // The time is asked at most once for a key and kept in the caller's variable, but keepHit
        // runs for each value that hits. A value hit by name and data counts once among the
        // untimed hits.
        if (keyTime == KeyTime::NotAsked) {
            keyTime = keyTimeOf(level);
        }
        const bool kept = keepHit(keyTime);
        nameHit = nameHit && kept;
        dataHit = dataHit && kept;
    }
    if (nameHit) {
        ++m_counters.valueNameHits;
    }
    if (dataHit) {
        ++m_counters.valueDataHits;
    }
    return nameHit || dataHit;
}

void KeyWalk::showValue(int index, int depth, std::uint32_t type, std::uint32_t valueIndex) {
    // The text made while matching is used again; otherwise it is formatted now from m_data, which
    // checkValues has by then read in full if it was skipped.
    const int image =
        m_shown.formatted ? m_shown.image : formatValueData(type, m_data, m_shown.display);
    // Must come before addValue: it gives the levels their nodes, and the value's parent is
    // level.nodeIndex.
    showKeyPath(index, false);
    std::string text = isBlank(m_valueName) ? std::string("{default}") : m_valueName;
    text += '=';
    text += m_shown.display;
    if (m_shown.inData) {
        text += describeDataHit(m_shown.where);
    }
    const KeyLevel& level = m_table[index].levels[depth];
    const registry::RecordState state =
        m_extras.recordStates ? level.below->recordState(level.belowHandle, valueIndex)
                              : registry::RecordState{};
    ++m_session.nodeCount;
    // The real name goes along beside the text, so a blank one keeps its length in the tree
    // although the text shows {default}.
    m_tree.addValue(std::to_string(m_session.nodeCount) + "K", std::move(text), image,
                    level.nodeIndex, type, m_valueName, m_data, valueIndex, state);
}

bool KeyWalk::checkValues(int index, int depth) {
    if (!m_options.valueData && !m_options.valueNames) {
        return true;
    }
    // With two names on the way, depths 0 and 1 are passed over. The key at depth 2 has its values
    // checked, though its own name is not tested.
    if (static_cast<std::size_t>(depth) < m_underNames.size()) {
        return true; // a key on the way to the one whose subtree is scanned
    }
    KeyLevel& level = m_table[index].levels[depth];
    level.stage = Stage::VL;
    std::int32_t k = level.valueIndex;
    KeyTime keyTime = KeyTime::NotAsked; // asked at the key's first hit
    // The values are asked of the registry that holds them, past any layer that only
    // passes them on.
    Handle valuesKey = NullHandle;
    Registry& values = level.below->valuesBackend(level.belowHandle, valuesKey);
    for (;;) {
        std::uint32_t type = 0;
        const Status status =
            values.enumValueWithout(valuesKey, static_cast<std::uint32_t>(k), m_valueName, type,
                                    m_data, m_match.unreadData());
        if (status == ERROR_NO_MORE_ITEMS) {
            level.stage = Stage::SL;
            return true;
        }
        // ERROR_MORE_DATA is no failure: the value is examined like any other.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            fail("RegEnumValue(CheckValues)", "Return", status);
            return false;
        }
        const bool hit = m_match.typeExamined(type) && valueHits(index, type, level, keyTime);
        // The mask has one bit for each type, so type 3 is bit value 8. Types from 32 on have no
        // bit, and shifting by them would be undefined.
        if (hit && type < 32 && (m_match.unreadData() & (1u << type)) != 0) {
            // A hit shows its data, which was left unread.
            const Status again = values.enumValue(valuesKey, static_cast<std::uint32_t>(k),
                                                  m_valueName, type, m_data);
            if (again != ERROR_SUCCESS && again != ERROR_MORE_DATA) {
                fail("RegEnumValue(CheckValues)", "Return", again);
                return false;
            }
        }
        // Moved on before any stop, so a resume starts after this value: a hit at index 4 is shown
        // as k - 1 = 4 and the stored index is 5.
        ++k;
        if (hit) {
            showValue(index, depth, type, static_cast<std::uint32_t>(k - 1));
            if (m_window.autoStop()) {
                m_window.togglePause();
                break;
            }
        }
        m_window.pump();
        if (m_pauseRequested) {
            break;
        }
    }
    // Reached on a stop only. The stage is still VL, which makes enterKey come back to the values
    // from this index.
    level.valueIndex = k;
    return true;
}

bool KeyWalk::onUnderPath(std::size_t depth, std::string_view name) const {
    std::size_t length = 0;
    const TextMatcher& wanted = m_underNames[depth - 1];
    // The match must cover the whole name: for a wanted "Foo", the key "Foobar" matches at 0 with
    // length 3, not 6, and is refused.
    return wanted.find(name, length) == 0 && length == name.size();
}

KeyWalk::KeyTime KeyWalk::keyTimeOf(const KeyLevel& level) {
    KeyInfo info;
    if (level.handle == NullHandle ||
        level.registry->queryKeyInfo(level.handle, info) != ERROR_SUCCESS ||
        info.lastWriteTime == 0) {
        return KeyTime::Unknown;
    }
    // The lower bound is included and the upper one is not: with bounds 100 and 200, a time of 100
    // is inside and 200 is outside. A missing bound does not limit.
    const bool inside =
        (!m_extras.modifiedAfter || info.lastWriteTime >= *m_extras.modifiedAfter) &&
        (!m_extras.modifiedBefore || info.lastWriteTime < *m_extras.modifiedBefore);
    return inside ? KeyTime::Inside : KeyTime::Outside;
}

bool KeyWalk::keepHit(KeyTime time) {
    // A hit whose time cannot be told is dropped, but counted, so that the loss can be reported.
    if (time == KeyTime::Unknown) {
        ++m_untimedHits;
    }
    return time == KeyTime::Inside;
}

bool KeyWalk::isOwnSettingsPath(int index) const {
    // The name is compared exactly, including case, at all levels, so everything below a key of
    // that name is left out too.
    for (const KeyLevel& level : m_table[index].levels) {
        if (level.name == "tolmark") {
            return true;
        }
    }
    return false;
}

void KeyWalk::showKeyPath(int index, bool keyHit) {
    showLevels(index, m_table[index].levels.size() - 1, keyHit);
}

void KeyWalk::showLevels(int index, std::size_t d, bool keyHit) {
    auto& levels = m_table[index].levels;
    for (std::size_t i = 0; i <= d; ++i) {
        KeyLevel& level = levels[i];
        // A level gets one node, however many hits lie below it. Going from the root down makes
        // each parent's nodeIndex valid before its child needs it.
        if (level.shown) {
            continue;
        }
        level.shown = true;
        ++m_session.nodeCount;
        level.nodeKey = std::to_string(m_session.nodeCount) + "K";
        int image = ImagePathKey;
        std::int32_t parent = -1;
        if (i == 0) {
            image = ImageRoot;
        } else {
            parent = levels[i - 1].nodeIndex;
            // Only the deepest level can be the hit; the levels made along with it are path keys.
            if (i == d && keyHit) {
                image = ImageKeyHit;
            }
        }
        // Stays 0, meaning not known, when times are not wanted, the key has no handle or the
        // query fails.
        std::uint64_t time = 0;
        if (m_extras.keyTimes && level.handle != NullHandle) {
            KeyInfo info;
            if (level.registry->queryKeyInfo(level.handle, info) == ERROR_SUCCESS) {
                time = info.lastWriteTime;
            }
        }
        registry::RecordState state;
        if (m_extras.recordStates && i > 0 && level.handle != NullHandle) {
            state = level.registry->recordState(level.handle, registry::KeyItself);
        }
        level.nodeIndex = m_tree.add(level.nodeKey, level.name, image, parent, true, time, state);
    }
}

bool KeyWalk::takeSubtree(int index, std::size_t depth, SubtreeJob& job) {
    // All refusals come before the first change, so the caller can still walk the subkeys itself.
    // A job with hits is refused under auto-stop, because the walk has to stop at each hit and not
    // take them all at once.
    if (!job.ok || !job.record || (job.tree && m_window.autoStop()) || m_forking == nullptr ||
        !m_forking->canAdopt(*job.record)) {
        return false;
    }

    m_forking->adopt(*job.record);
    m_counters += job.counters;
    m_untimedHits += job.untimedHits;
    // No tree means no nodes to add; the counters are all that this job brings.
    if (!job.tree) {
        return true;
    }
    // The job's nodes, made here in the order it made them: those of the levels down to
    // `depth` are this stack's own, made as its walk would make them; the rest are new.
    const auto& levels = m_table[index].levels;
    const HitTree& tree = *job.tree;
    // Both are indexed by the job's node index: `mapped` gives the node's index in this tree,
    // `nodeDepth` its distance from the root. Parents come before children in the job's tree, so a
    // parent's entries are ready when needed.
    std::vector<std::int32_t> mapped(tree.size());
    std::vector<std::size_t> nodeDepth(tree.size());
    for (std::size_t j = 0; j < tree.size(); ++j) {
        // The view lives to the end of the round, which matters because node.data may point into
        // the view itself.
        const TreeNode& node = tree[j];
        const std::size_t d =
            node.parent < 0 ? 0 : nodeDepth[static_cast<std::size_t>(node.parent)] + 1;
        nodeDepth[j] = d;
        // With depth 1, the job's root and the key below it become levels 0 and 1 of this stack,
        // shown now if they were not yet. A node at depth 2 is added new under mapped[parent].
        if (d <= depth) {
            showLevels(index, d, false);
            mapped[j] = levels[d].nodeIndex;
            continue;
        }
        // The job's own key numbers are dropped: nodes are numbered on from this session's count,
        // as if they had been found here.
        ++m_session.nodeCount;
        std::string key = std::to_string(m_session.nodeCount) + "K";
        const std::int32_t parent = mapped[static_cast<std::size_t>(node.parent)];
        mapped[j] =
            node.kind == NodeKind::Value
                ? m_tree.addValue(std::move(key), node.text, node.image, parent, node.valueType,
                                  tree.valueName(j), node.data, node.valueIndex, node.state)
                : m_tree.add(std::move(key), node.text, node.image, parent, node.expanded,
                             node.lastWriteTime, node.state);
    }
    return true;
}

} // namespace tolmark::engine
