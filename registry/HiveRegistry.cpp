#include "HiveRegistry.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Bytes.h"
#include "FileView.h"
#include "HandleTable.h"
#include "HiveRecords.h"
#include "HiveRecovery.h"
#include "MemoryRegistry.h"
#include "Text.h"

namespace tolmark::registry {

namespace {

using bytes::hex;
using bytes::le32;
using records::BigData;
using records::KeyRecord;
using records::NoCell;
using records::RawName;
using records::SubkeyList;
using records::ValueList;
using records::ValueRecord;

// Asks for the cache line at `p` ahead of its use: the walk is bound by the latency of
// reads scattered over the hive, and the next cells it needs are known early.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Data longer than this belongs to the one value (of one key) that read it first: a
// crafted value list could otherwise name one large data cell over and over. Shorter
// data is read for every entry that names it, at most this much per 4-byte entry.
constexpr std::uint32_t ClaimedDataLength = 256;
// Damage lines kept per hive; a crafted file could otherwise make one per cell.
constexpr std::size_t MaxDamageLines = 200;
// A subkey or value list longer than this belongs to the one key that read it first:
// crafted keys could otherwise all name one long list, and the walk would read it once
// for each. A shorter list is read for every key that names it, at most this many
// entries per key cell.
constexpr std::size_t ClaimedListEntries = 16;
// Who a claimed list belongs to, in the place of a value: a key's subkeys or its values.
constexpr std::uint32_t SubkeyListOwner = 0xFFFFFFFEu, ValueListOwner = 0xFFFFFFFDu;

// Most names are stored one byte a character and in ASCII: those are copied as they
// stand without a call.
TOLMARK_HOT_INLINE void decodeName(const RawName& raw, std::string& out) {
    out.clear();
    if (raw.latin1 && isAscii(raw.bytes)) {
        out.append(raw.bytes);
    } else if (raw.latin1) {
        appendLatin1(out, raw.bytes);
    } else {
        appendUtf16le(out, raw.bytes);
    }
}

// True when the stored name, case-folded, is `wanted` (a caseFoldKey): what comparing
// caseFoldKey of the decoded name says, unit by unit and without building either, so a
// search among many siblings stops at the first unit that differs. A UTF-16 unit maps
// to its fold (a lone surrogate, which decoding keeps, to itself), a surrogate pair to
// itself; an odd trailing byte is no part of the name.
bool foldsTo(const RawName& raw, std::u16string_view wanted) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.bytes.data());
    if (raw.latin1) {
        if (raw.bytes.size() != wanted.size()) {
            return false;
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (foldCase(p[i]) != wanted[i]) {
                return false;
            }
        }
        return true;
    }
    const std::size_t units = raw.bytes.size() / 2;
    std::size_t at = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = p[2 * i] | (p[2 * i + 1] << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                if (wanted.size() - at < 2 || wanted[at] != unit || wanted[at + 1] != low) {
                    return false;
                }
                at += 2;
                ++i;
                continue;
            }
        }
        if (at == wanted.size() || foldCase(unit) != wanted[at]) {
            return false;
        }
        ++at;
    }
    return at == wanted.size();
}

struct Child {
    std::uint32_t cell;
    bool openable;
};

// What a key that holds no record of its own stands for: the root's groups of the
// deleted records that have no known place.
enum class Group : std::uint8_t { None, ParentUnknown, ValuesUnknown };
constexpr std::string_view ParentUnknownName = "(deleted, parent unknown)";
constexpr std::string_view ValuesUnknownName = "(deleted values, key unknown)";

struct KeyState {
    std::uint32_t cell = NoCell;
    KeyRecord nk;
    std::vector<Child> children;
    // Offsets of the key's value cells: straight from its value list, until an entry
    // that is not a value cell is met; from then on the good ones, copied to `goodValues`.
    ValueList valueList;
    std::uint32_t valueCount = 0;
    std::vector<std::uint32_t> goodValues;
    bool valuesChecked = false;      // every entry of the value list has been checked
    bool noRepeats = false;          // no entry of the value list names an earlier one's cell
    std::uint32_t valuesRead = 0;    // the entries up to here were read as value cells
    std::vector<std::uint32_t> path; // key cells from the root down to this key
    // The subkey enumKey gave last, and the buffer it was asked for (its name is made
    // again when a caller opens a subkey by name).
    std::uint32_t lastIndex = UINT32_MAX;
    std::uint32_t lastMaxLength = 0;
    // With deleted records: the recovered key this is (NoRecord: a live one, or a group),
    // and the recovered keys and values enumerated after the live ones (indexes into the
    // hive's Recovery), then the root's groups.
    std::uint32_t recovered = NoRecord;
    Group group = Group::None;
    const std::vector<std::uint32_t>* deletedKeys = nullptr;
    const std::vector<std::uint32_t>* deletedValues = nullptr;
    std::vector<Group> groups;

    std::size_t deletedKeyCount() const { return deletedKeys ? deletedKeys->size() : 0; }
    std::size_t deletedValueCount() const { return deletedValues ? deletedValues->size() : 0; }
    std::size_t subkeyCount() const { return children.size() + deletedKeyCount() + groups.size(); }

    std::uint32_t valueCell(std::uint32_t index) const {
        return valueList ? valueList.entry(index) : goodValues[index];
    }
};

// Tells, entry by entry, whether a list names a cell an earlier entry of the same list
// named. A short list is compared with the few cells seen so far; a longer one goes
// through an open-addressed table stamped with the list's number, so a new list starts
// without clearing it and no list allocates: a key's lists cost a few instructions an
// entry.
class RepeatFinder {
public:
    // Starts a list of up to `entries` entries: again() is asked at most that often.
    void start(std::size_t entries) {
        m_seen = 0;
        m_short = entries <= Short;
        if (m_short) {
            return;
        }
        std::size_t wanted = 16;
        while (wanted < 2 * entries) {
            wanted *= 2;
        }
        if (wanted > m_slots.size()) {
            m_slots.assign(wanted, Slot{});
            m_stamp = 0;
        }
        m_mask = m_slots.size() - 1;
        if (++m_stamp == 0) { // wrapped: every slot's stamp could be taken for this list's
            std::fill(m_slots.begin(), m_slots.end(), Slot{});
            m_stamp = 1;
        }
    }
    // True when an earlier entry of the list begun by start() named `cell`.
    bool again(std::uint32_t cell) {
        if (m_short) {
            for (std::size_t i = 0; i < m_seen; ++i) {
                if (m_shortCells[i] == cell) {
                    return true;
                }
            }
            if (m_seen < Short) {
                m_shortCells[m_seen++] = cell;
            }
            return false;
        }
        std::size_t at = (std::uint64_t{cell} * 0x9E3779B97F4A7C15ull) >> 32 & m_mask;
        for (;;) {
            Slot& slot = m_slots[at];
            if (slot.stamp != m_stamp) {
                slot = {cell, m_stamp};
                return false;
            }
            if (slot.cell == cell) {
                return true;
            }
            at = (at + 1) & m_mask;
        }
    }

private:
    struct Slot {
        std::uint32_t cell = 0;
        std::uint32_t stamp = 0;
    };
    static constexpr std::size_t Short = 8;
    std::array<std::uint32_t, Short> m_shortCells{};
    std::size_t m_seen = 0;
    bool m_short = true;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::uint32_t m_stamp = 0;
};

// What could not be read in one hive, in the order it was met: damage notices up to
// a cap, which damage at which cell was told already, and whether any was met.
class DamageLog {
public:
    // Adds "FILE: line", or, past the cap, one line saying that more was left out.
    void add(const std::string& file, std::string line) {
        met = true;
        if (notices.size() < MaxDamageLines) {
            notices.push_back(notice(file, std::move(line)));
        } else if (++m_leftOut == 1) {
            notices.push_back(notice(file, "more damage than is listed here"));
        }
    }
    // Adds the line before all others, whatever the cap.
    void addFirst(const std::string& file, std::string line) {
        met = true;
        notices.insert(notices.begin(), notice(file, std::move(line)));
    }
    // True the first time damage of one kind at one cell is met, however often the key
    // is opened. Damage is met all the same when it was told before.
    bool firstTime(std::uint32_t offset, unsigned kind) {
        met = true;
        return m_told.insert((std::uint64_t{offset} << 8) | kind).second;
    }
    void clear() {
        // Cleared only when filled: clearing a hash table costs its whole bucket array.
        if (!m_told.empty()) {
            m_told.clear();
        }
        notices.clear();
        m_leftOut = 0;
        met = false;
    }

    std::vector<Notice> notices;
    bool met = false;

private:
    static Notice notice(const std::string& file, std::string line) {
        return {Notice::Kind::Damage, file, file + ": " + std::move(line)};
    }
    std::size_t m_leftOut = 0;
    std::unordered_set<std::uint64_t> m_told; // (cell << 8 | kind) already described
};

// A cell of data claimed for one value (vk) of one key.
struct Claim {
    std::uint32_t cell;
    std::uint32_t vk;
    std::uint32_t key;
};

// What a fork's work left behind: the data it claimed, in the order it claimed it, and
// whether it met damage. `bins` tells which hive's cells the claims name.
class HiveRecord final : public ForkRecord {
public:
    const std::uint8_t* bins = nullptr;
    bool damaged = false;
    std::vector<Claim> claims;
};

} // namespace

struct HiveRegistry::Impl {
    std::string path;
    std::unique_ptr<FileView> file = std::make_unique<FileView>();
    std::string memoryBytes;
    std::string_view whole; // the hive's bytes, header included
    records::HiveBins bins; // the bytes of them that are there to read, and their holes
    bool dirty = false;
    std::uint32_t rootCell = NoCell;
    KeyState root;
    Status rootStatus = ERROR_SUCCESS;
    HandleTable<KeyState> handles;
    mutable DamageLog damage; // mutable: a change of the file is told late
    mutable bool changeTold = false;
    RepeatFinder listRepeats; // of the list at hand: entries naming an earlier one's cell
    std::vector<std::uint32_t> listScratch;
    struct DataOwner {
        std::uint32_t vk;
        std::uint32_t key;
    };
    std::unordered_map<std::uint32_t, DataOwner> dataOwners; // cells of data claimed so far
    // A fork's: the hive whose bytes (and file) it reads, the first one for a fork of a
    // fork; until takeRecord(), whether it met damage and the data it claimed.
    const Impl* origin = nullptr;
    std::vector<Claim> claims;
    // Deleted records, once asked for; shared with the forks.
    std::shared_ptr<const Recovery> recovery;
    // The file as it stood before its logs were replayed, for what they removed.
    std::unique_ptr<HiveRegistry> primary;

    const FileView& view() const { return origin ? *origin->file : *file; }

    // ---- cells ----

    TOLMARK_HOT_INLINE RawName keyName(std::uint32_t offset) const {
        const KeyRecord key = bins.key(offset);
        return key ? key.name() : RawName{};
    }

    // ---- damage ----

    // The key's path below the root, for messages.
    std::string describeKey(const std::vector<std::uint32_t>& cells) const {
        if (cells.size() <= 1) {
            return "the root key";
        }
        std::string out = "key ";
        std::string name;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            decodeName(keyName(cells[i]), name);
            out += (i > 1 ? "\\" : "") + name;
        }
        return out;
    }

    void note(std::string line) const { damage.add(path, std::move(line)); }

    // Notes damage of one kind at one cell once, however often the key is opened. A
    // fork's record says it met damage even when the line was given before.
    bool firstTime(std::uint32_t offset, unsigned kind) { return damage.firstTime(offset, kind); }

    // ---- keys ----

    // Appends the entries of one lf/lh/li list, or of each list an ri index names (each
    // list once, however often the index names it), for the key at `key`. A part that
    // cannot be read is left out and described in `why` (the first one); a long list
    // another key read first is left out and named in `shared`.
    void readList(std::uint32_t offset, std::uint32_t key, std::vector<std::uint32_t>& out,
                  bool inIndex, std::string& why, std::uint32_t& shared) {
        auto fail = [&why](std::string text) {
            if (why.empty()) {
                why = std::move(text);
            }
        };
        const SubkeyList list = bins.subkeyList(offset);
        if (!list) {
            return fail("its subkey list at " + hex(offset) + " is not there");
        }
        if (list.kind() == SubkeyList::Kind::NotAList) {
            return fail("its subkey list at " + hex(offset) + " is not a list");
        }
        const std::size_t usable = list.usable();
        const bool index = list.kind() == SubkeyList::Kind::Index;
        if (index && inIndex) {
            return fail("its subkey index at " + hex(offset) + " holds another index");
        }
        if (usable > ClaimedListEntries && !claimList(list, offset, key)) {
            if (shared == NoCell) {
                shared = offset;
            }
            return;
        }
        if (index) {
            std::unordered_set<std::uint32_t> lists;
            std::size_t again = 0;
            for (std::size_t i = 0; i < usable; ++i) {
                if (lists.insert(list.entry(i)).second) {
                    readList(list.entry(i), key, out, true, why, shared);
                } else {
                    ++again;
                }
            }
            if (again > 0) {
                fail("its subkey index at " + hex(offset) + " names " + std::to_string(again) +
                     (again == 1 ? " list" : " lists") + " again: each read once");
            }
        } else {
            for (std::size_t i = 0; i < usable; ++i) {
                out.push_back(list.entry(i));
            }
        }
        if (usable < list.count()) {
            fail("its subkey list at " + hex(offset) + " says " + std::to_string(list.count()) +
                 " entries but holds " + std::to_string(list.room()));
        }
    }

    // Claims a long list of subkeys (or an ri index) for the key at `key`: false when it
    // is another key's. A list whose first or last entry is a key belongs to the key
    // those entries name as their parent, whoever reads it first (one damaged entry at
    // an end does not take it from its key); any other goes to the first key that reads
    // it.
    bool claimList(const SubkeyList& list, std::uint32_t offset, std::uint32_t key) {
        if (list.kind() == SubkeyList::Kind::Leaves) {
            const KeyRecord first = bins.key(list.entry(0));
            const KeyRecord last = bins.key(list.entry(list.usable() - 1));
            if (first || last) {
                return (first && first.parent() == key) || (last && last.parent() == key);
            }
        }
        return claim(offset, {SubkeyListOwner, key});
    }

    // What a key's subkey list held that cannot be walked from the key, by kind.
    struct SubkeyProblems {
        std::string why; // the first part of the list that could not be read
        std::size_t notKeys = 0, listedTwice = 0, otherParent = 0, loops = 0, badNames = 0;
        bool any() const {
            return !why.empty() || notKeys + listedTwice + otherParent + loops + badNames > 0;
        }
    };

    // The subkeys of `state`: every listed cell that is a key, each marked whether it
    // may be walked from here.
    void loadChildren(KeyState& state) {
        state.children.clear();
        const std::uint32_t declared = state.nk.subkeyCount();
        if (declared == 0) {
            return;
        }
        std::vector<std::uint32_t>& entries = listScratch;
        entries.clear();
        SubkeyProblems problems;
        std::uint32_t shared = NoCell;
        readList(state.nk.subkeyList(), state.cell, entries, false, problems.why, shared);
        if (shared != NoCell && entries.empty()) {
            // Said once for the list, not once for every key naming it.
            if (firstTime(shared, 'S')) {
                note(describeKey(state.path) + ": its subkey list at " + hex(shared) +
                     " is that of another key: left out here and for every other key naming it");
            }
            return;
        }
        if (shared != NoCell) {
            problems.why =
                "its subkey list at " + hex(shared) + " is that of another key: left out";
        }
        state.children.reserve(entries.size());
        for (std::uint32_t entry : entries) {
            if (bins.contains(entry)) {
                prefetch(bins.data() + entry);
            }
        }
        listRepeats.start(entries.size());
        for (const std::uint32_t entry : entries) {
            addChild(state, entry, listRepeats.again(entry), problems);
        }
        if ((problems.any() || entries.size() != declared) && firstTime(state.cell, 's')) {
            noteSubkeyProblems(state, problems, declared, entries.size());
        }
    }

    // Adds the listed cell `entry` to the subkeys of `state` when it is a key, marked
    // whether it may be walked from here; counts in `problems` why not.
    void addChild(KeyState& state, std::uint32_t entry, bool listedBefore,
                  SubkeyProblems& problems) const {
        const KeyRecord child = bins.key(entry);
        if (!child) {
            ++problems.notKeys;
            return;
        }
        prefetch(child.nameStart()); // enumKey reads the name next
        bool openable = false;
        if (listedBefore) {
            ++problems.listedTwice;
        } else if (child.parent() != state.cell) {
            ++problems.otherParent;
        } else if (entry == rootCell || entry == state.cell) {
            // Every key on the path was reached from the key its cell names as its
            // parent, so the only keys above that can name this one are the root
            // (whose parent field means nothing) and the key itself.
            ++problems.loops;
        } else if (child.name().damaged) {
            ++problems.badNames;
        } else {
            openable = true;
        }
        state.children.push_back({entry, openable});
    }

    // One line for what the subkey list of `state` held that cannot be walked.
    void noteSubkeyProblems(const KeyState& state, const SubkeyProblems& found,
                            std::uint32_t declared, std::size_t listed) const {
        std::vector<std::string> problems;
        if (!found.why.empty()) {
            problems.push_back(found.why);
        }
        auto count = [&](std::size_t n, const char* what) {
            if (n > 0) {
                problems.push_back(std::to_string(n) + (n == 1 ? " subkey " : " subkeys ") + what);
            }
        };
        count(found.notKeys, "listed there not a key: left out");
        count(found.listedTwice, "listed twice: tested by name only");
        count(found.otherParent, "belonging to another key: tested by name only");
        count(found.loops, "leading back to a key above: tested by name only");
        count(found.badNames, "with a name longer than its cell: tested by that part of it "
                              "only, its values and subkeys not read");
        if (problems.empty() && listed != declared) {
            problems.push_back("it says it has " + std::to_string(declared) +
                               " subkeys, its list holds " + std::to_string(listed));
        }
        std::string line = describeKey(state.path) + ": ";
        for (std::size_t i = 0; i < problems.size(); ++i) {
            line += (i ? "; " : "") + problems[i];
        }
        note(std::move(line));
    }

    // The key's value list, taken as it stands: its entries are checked as they are
    // read (checkValues), so a key's values cost one pass.
    void loadValues(KeyState& state) {
        state.valueList = {};
        state.valueCount = 0;
        state.valuesChecked = false;
        state.noRepeats = false;
        state.valuesRead = 0;
        state.goodValues.clear();
        const std::uint32_t declared = state.nk.valueCount();
        if (declared == 0) {
            state.valuesChecked = true;
            return;
        }
        const std::uint32_t listCell = state.nk.valueList();
        const ValueList list = bins.valueList(listCell);
        const std::size_t usable = list ? std::min<std::size_t>(declared, list.room()) : 0;
        if (usable > ClaimedListEntries && !claim(listCell, {ValueListOwner, state.cell})) {
            state.valuesChecked = true;
            if (firstTime(listCell, 'V')) {
                note(describeKey(state.path) + ": its value list at " + hex(listCell) +
                     " is that of another key: left out here and for every other key naming it");
            }
            return;
        }
        state.valueList = list;
        state.valueCount = static_cast<std::uint32_t>(usable);
        for (std::size_t i = 0; i < std::min<std::size_t>(usable, 4); ++i) {
            if (const std::uint32_t vk = list.entry(i); bins.contains(vk)) {
                prefetch(bins.data() + vk);
            }
        }
        if (usable < declared && firstTime(state.cell, 'v')) {
            note(describeKey(state.path) + ": " +
                 (list ? std::to_string(declared - usable) + " of its " + std::to_string(declared) +
                             " values could not be read: left out"
                       : "its value list is not there: " + std::to_string(declared) +
                             " values left out"));
        }
        // A list naming one value cell twice is checked whole now, so the repeat is left
        // out from the first read on.
        listRepeats.start(usable);
        for (std::size_t i = 0; i < usable; ++i) {
            if (listRepeats.again(list.entry(i))) {
                checkValues(state);
                return;
            }
        }
        state.noRepeats = true;
    }

    // Checks every entry of the key's value list once; the entries that are not value
    // cells are left out (the ones before the first such entry keep their index).
    void checkValues(KeyState& state) {
        if (state.valuesChecked) {
            return;
        }
        state.valuesChecked = true;
        const ValueList list = state.valueList;
        const std::size_t count = state.valueCount;
        if (state.noRepeats) {
            // No cell is named twice (loadValues looked), and the first `valuesRead` were
            // read as value cells: only the rest are left to look at.
            std::size_t i = state.valuesRead;
            while (i < count && bins.value(list.entry(i))) {
                ++i;
            }
            if (i == count) {
                return;
            }
        }
        std::size_t bad = 0, repeats = 0;
        // A repeated cell is a value cell only if its first entry is one too.
        listRepeats.start(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t cell = list.entry(i);
            if (!bins.value(cell)) {
                ++bad;
            } else if (listRepeats.again(cell)) {
                ++repeats;
            } else {
                state.goodValues.push_back(cell);
            }
        }
        if (bad == 0 && repeats == 0) {
            state.goodValues.clear();
            return;
        }
        const std::uint32_t declared = state.nk.valueCount();
        state.valueList = {};
        state.valueCount = static_cast<std::uint32_t>(state.goodValues.size());
        if (bad > 0 && firstTime(state.cell, 'v')) {
            note(describeKey(state.path) + ": " +
                 std::to_string(declared - state.valueCount - repeats) + " of its " +
                 std::to_string(declared) + " values could not be read: left out");
        }
        if (repeats > 0 && firstTime(state.cell, 'r')) {
            note(describeKey(state.path) + ": its value list names " + std::to_string(repeats) +
                 (repeats == 1 ? " value" : " values") + " a second time: the repeat left out");
        }
    }

    // Makes `state` the open key at `offset` below `ancestors`.
    void load(KeyState& state, std::uint32_t offset, const std::uint32_t* ancestors,
              std::size_t depth) {
        state.cell = offset;
        state.nk = bins.key(offset);
        state.path.assign(ancestors, ancestors + depth);
        state.path.push_back(offset);
        state.lastIndex = UINT32_MAX;
        if (!state.nk) {
            // It was a key cell when its parent listed it: the file changed under the view.
            state.children.clear();
            state.valueList = {};
            state.valueCount = 0;
            state.goodValues.clear();
            state.valuesChecked = true;
        } else {
            loadChildren(state);
            loadValues(state);
        }
        if (recovery) {
            attachDeleted(state);
        }
    }

    // The recovered keys and values whose place is the live key `state`, and at the root
    // the groups of those that have none.
    void attachDeleted(KeyState& state) const {
        if (!recovery) {
            // Without deleted records no key state ever holds any: nothing to undo.
            return;
        }
        state.recovered = NoRecord;
        state.group = Group::None;
        state.deletedKeys = nullptr;
        state.deletedValues = nullptr;
        state.groups.clear();
        const bool root = state.cell == rootCell && state.path.size() == 1;
        if (!root && !recovery->hasPlacedAt(state.cell)) {
            return;
        }
        if (const auto at = recovery->keysOfLive.find(state.cell);
            at != recovery->keysOfLive.end()) {
            state.deletedKeys = &at->second;
        }
        if (const auto at = recovery->valuesOfLive.find(state.cell);
            at != recovery->valuesOfLive.end()) {
            state.deletedValues = &at->second;
        }
        if (state.cell == rootCell && state.path.size() == 1) {
            if (!recovery->orphanKeys.empty()) {
                state.groups.push_back(Group::ParentUnknown);
            }
            if (!recovery->orphanValues.empty()) {
                state.groups.push_back(Group::ValuesUnknown);
            }
        }
    }

    // Makes `state` the recovered key `index` below the key `parent` (its chain of cells).
    void loadRecovered(KeyState& state, std::uint32_t index, const KeyState& parent) {
        const RecoveredKey& key = recovery->keys[index];
        state = KeyState{};
        // Its record lies in freed space (or, removed by the logs, in the file as it
        // stood), where no record reader reaches: what it holds is in `key`.
        state.cell = key.cell;
        state.path = parent.path;
        state.path.push_back(key.cell);
        state.valuesChecked = true;
        state.recovered = index;
        state.deletedKeys = &key.subkeys;
        state.deletedValues = &key.values;
    }

    void loadGroup(KeyState& state, Group group, const KeyState& parent) {
        state = KeyState{};
        state.cell = NoCell;
        state.path = parent.path;
        state.path.push_back(NoCell);
        state.valuesChecked = true;
        state.group = group;
        if (group == Group::ParentUnknown) {
            state.deletedKeys = &recovery->orphanKeys;
        } else {
            state.deletedValues = &recovery->orphanValues;
        }
    }

    // The name of subkey `index` of `state` when it is a recovered key or a group.
    std::string_view deletedSubkeyName(const KeyState& state, std::size_t index) const {
        const std::size_t j = index - state.children.size();
        if (j < state.deletedKeyCount()) {
            return recovery->keys[(*state.deletedKeys)[j]].name;
        }
        return state.groups[j - state.deletedKeyCount()] == Group::ParentUnknown
                   ? ParentUnknownName
                   : ValuesUnknownName;
    }

    // The recovery under way since includeDeleted(), taken over when it is first needed:
    // it runs while the rest of the search is made ready.
    std::unique_ptr<PendingRecovery> pending;
    bool recovering = false;
    [[gnu::noinline, gnu::cold]] void finishRecovery() {
        recovering = false;
        // The work's own memory goes with the hive: freeing it would keep the search
        // waiting.
        auto recovered = std::make_shared<Recovery>(pending->finish());
        if (primary) {
            diffWithPrimary(*primary->m_impl, *recovered);
            for (const auto* placed : {&recovered->keysOfLive, &recovered->valuesOfLive}) {
                for (const auto& [cell, records] : *placed) {
                    recovered->markPlaced(cell);
                }
            }
        }
        recovery = std::move(recovered);
        attachDeleted(root);
    }

    // The handle found last and its state: a walk asks about one key many times in a
    // row (each of its values, then its subkeys one by one).
    Handle lastHandle = NullHandle;
    KeyState* lastState = nullptr;

    TOLMARK_HOT_INLINE Status lookup(Handle key, KeyState*& state) {
        if (recovering) {
            finishRecovery();
        }
        if (key == lastHandle && key != NullHandle) {
            state = lastState;
            return ERROR_SUCCESS;
        }
        if (key == RootHandle) {
            state = &root;
            return rootStatus;
        }
        state = handles.find(key);
        if (!state) {
            return ERROR_INVALID_HANDLE;
        }
        lastHandle = key;
        lastState = state;
        return ERROR_SUCCESS;
    }

    bool close(Handle key) {
        if (key == lastHandle) {
            lastHandle = NullHandle;
        }
        return handles.remove(key);
    }

    // The name of subkey `index` of `state` as enumKey gives it for a buffer of
    // `maxNameLength` UTF-16 units; false when it does not fit.
    TOLMARK_HOT_INLINE bool subkeyName(const KeyState& state, std::uint32_t index,
                                       std::uint32_t maxNameLength, std::string& name) const {
        if (index >= state.children.size()) {
            const std::string_view deleted = deletedSubkeyName(state, index);
            if (utf16Length(deleted) > maxNameLength) {
                return false;
            }
            name.assign(deleted);
            return true;
        }
        RawName raw = keyName(state.children[index].cell);
        if (raw.units() > maxNameLength) {
            if (!raw.damaged) {
                return false;
            }
            // The part of a damaged name its cell holds is damage, not a name too long
            // for the buffer: it is cut to the buffer.
            raw.bytes =
                raw.bytes.substr(0, raw.latin1 ? maxNameLength : 2 * std::size_t{maxNameLength});
        }
        decodeName(raw, name);
        return true;
    }

    // Subkey `index` of `state` for enumKey, which has checked the index. Apart from it,
    // so that the call asking past the last subkey costs little.
    [[gnu::noinline]] Status enumSubkey(KeyState& state, std::uint32_t index, std::string& name,
                                        std::uint32_t maxNameLength) {
        if (!subkeyName(state, index, maxNameLength, name)) {
            return ERROR_MORE_DATA;
        }
        state.lastIndex = index;
        state.lastMaxLength = maxNameLength;
        return ERROR_SUCCESS;
    }

    // True when enumKey gave `name` for the last subkey of `state` it was asked about.
    bool justEnumerated(const KeyState& state, std::string_view name) {
        if (state.lastIndex >= state.subkeyCount()) {
            return false;
        }
        subkeyName(state, state.lastIndex, state.lastMaxLength, enumeratedName);
        return enumeratedName == name;
    }
    std::string enumeratedName;

    // The index of the child of `parent` called `name` (case-insensitively), or -1.
    std::int64_t findChild(KeyState& parent, std::string_view name) {
        if (justEnumerated(parent, name)) {
            return parent.lastIndex;
        }
        const std::u16string wanted = caseFoldKey(name);
        for (std::size_t i = 0; i < parent.children.size(); ++i) {
            if (foldsTo(keyName(parent.children[i].cell), wanted)) {
                return static_cast<std::int64_t>(i);
            }
        }
        for (std::size_t i = parent.children.size(); i < parent.subkeyCount(); ++i) {
            if (caseFoldKey(deletedSubkeyName(parent, i)) == wanted) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }

    Status openChild(KeyState& parent, std::string_view name, Handle& result) {
        if (name.empty() && justEnumerated(parent, name)) {
            // A subkey without a name (a damaged cell) was just enumerated: opening ""
            // would reopen the parent and send the walk round in circles.
            return ERROR_FILE_NOT_FOUND;
        }
        if (name.empty() && (parent.recovered != NoRecord || parent.group != Group::None)) {
            KeyState* state = nullptr;
            const Handle handle = handles.add(state);
            if (handle == NullHandle) {
                return ERROR_NO_SYSTEM_RESOURCES;
            }
            *state = parent;
            state->lastIndex = UINT32_MAX;
            result = handle;
            return ERROR_SUCCESS;
        }
        if (name.empty()) {
            // The key itself, opened again.
            return openCell(parent.cell, parent.path.data(), parent.path.size() - 1, result);
        }
        const std::int64_t index = findChild(parent, name);
        if (index < 0) {
            return ERROR_FILE_NOT_FOUND;
        }
        return openSubkey(parent, static_cast<std::size_t>(index), result);
    }

    // Opens subkey `index` of `parent`.
    Status openSubkey(KeyState& parent, std::size_t index, Handle& result) {
        if (index >= parent.children.size()) {
            return openDeleted(parent, index, result);
        }
        if (!parent.children[index].openable) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (parent.path.size() > MaxDepth) {
            if (firstTime(parent.cell, 'd')) {
                note(describeKey(parent.path) + ": nested deeper than Windows allows (" +
                     std::to_string(MaxDepth) + " levels): its subkeys are tested by name only");
            }
            return ERROR_FILE_NOT_FOUND;
        }
        return openCell(parent.children[index].cell, parent.path.data(), parent.path.size(),
                        result);
    }

    Status openCell(std::uint32_t offset, const std::uint32_t* ancestors, std::size_t depth,
                    Handle& result) {
        KeyState* state = nullptr;
        const Handle handle = handles.add(state);
        if (handle == NullHandle) {
            return ERROR_NO_SYSTEM_RESOURCES;
        }
        load(*state, offset, ancestors, depth);
        result = handle;
        return ERROR_SUCCESS;
    }

    Status openDeleted(KeyState& parent, std::size_t index, Handle& result) {
        if (parent.path.size() > MaxDepth) {
            return ERROR_FILE_NOT_FOUND;
        }
        KeyState* state = nullptr;
        const Handle handle = handles.add(state);
        if (handle == NullHandle) {
            return ERROR_NO_SYSTEM_RESOURCES;
        }
        const std::size_t j = index - parent.children.size();
        if (j < parent.deletedKeyCount()) {
            loadRecovered(*state, (*parent.deletedKeys)[j], parent);
        } else {
            loadGroup(*state, parent.groups[j - parent.deletedKeyCount()], parent);
        }
        result = handle;
        return ERROR_SUCCESS;
    }

    // ---- values ----

    // Value `index` of `state` past its live ones: a recovered value, or none.
    Status enumDeletedValue(KeyState& state, std::uint32_t index, std::string& name,
                            std::uint32_t& type, std::string& data, std::uint32_t unwanted) {
        checkValues(state); // the live count is final before any index past it is given
        if (index < state.valueCount || index - state.valueCount >= state.deletedValueCount()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const RecoveredValue& value =
            recovery->values[(*state.deletedValues)[index - state.valueCount]];
        name.assign(value.name);
        type = value.type;
        data.clear();
        if (type < 32 && (unwanted & (1u << type)) != 0) {
            return ERROR_SUCCESS;
        }
        if (isStringType(type)) {
            appendUtf16leData(data, value.data);
        } else {
            data.assign(value.data);
        }
        return ERROR_SUCCESS;
    }

    RecordState deletedState(KeyState& state, std::uint32_t valueIndex) {
        RecordState out;
        const bool partial =
            state.group != Group::None ||
            (state.recovered != NoRecord && !recovery->keys[state.recovered].pathComplete);
        if (valueIndex == KeyItself) {
            if (state.group != Group::None) {
                out.kind = RecordState::Kind::Deleted;
                out.pathComplete = false;
            } else if (state.recovered != NoRecord) {
                out.kind = recovery->keys[state.recovered].byLogs ? RecordState::Kind::RemovedByLogs
                                                                  : RecordState::Kind::Deleted;
                out.pathComplete = !partial;
                out.hasOffset = true;
                out.offset = records::BaseBlockSize + std::uint64_t{state.cell};
            }
            return out;
        }
        checkValues(state);
        if (valueIndex < state.valueCount ||
            valueIndex - state.valueCount >= state.deletedValueCount()) {
            return out;
        }
        const RecoveredValue& value =
            recovery->values[(*state.deletedValues)[valueIndex - state.valueCount]];
        out.kind = value.byLogs ? RecordState::Kind::RemovedByLogs : RecordState::Kind::Deleted;
        out.pathComplete = !partial;
        out.dataCertain = value.dataCertain;
        out.hasOffset = true;
        out.offset = records::BaseBlockSize + std::uint64_t{value.cell};
        return out;
    }

    // The data of a common value as stored: inline, or in one cell of its own short
    // enough to be read for every entry naming it, so nothing is claimed and nothing
    // can be wrong. False for any other, which valueData() reads.
    TOLMARK_HOT_INLINE bool plainData(const ValueRecord& vk, std::string_view& data) const {
        const std::uint32_t length = vk.dataLength();
        if (vk.dataInline()) {
            if (length > 4) {
                return false;
            }
            data = {reinterpret_cast<const char*>(vk.dataField()), length};
            return true;
        }
        if (length == 0) {
            data = {};
            return true;
        }
        if (length > ClaimedDataLength) {
            return false;
        }
        std::size_t cellLength = 0;
        const std::uint8_t* p = bins.cell(vk.dataCell(), cellLength);
        if (!p || length > cellLength) {
            return false;
        }
        data = {reinterpret_cast<const char*>(p), length};
        return true;
    }
    std::string joinedData; // big data's segments, joined for the value at hand

    // The value's data as stored (before any conversion); notes what could not be read.
    // Data that is not `wanted` is checked all the same and its cells claimed, but its
    // segments are not joined.
    std::string_view valueData(const KeyState& key, std::uint32_t vkOffset, const ValueRecord& vk,
                               std::string& joined, bool wanted) {
        const std::uint32_t length = vk.dataLength();
        std::string why;
        std::string_view data;
        std::size_t readable = 0; // of the data, the bytes that could be read
        if (vk.dataInline()) {
            data = {reinterpret_cast<const char*>(vk.dataField()),
                    std::min<std::uint32_t>(length, 4)};
            if (length > 4) {
                why = "its data is stored in its cell but says it is " + std::to_string(length) +
                      " bytes long";
            }
        } else if (length > 0) {
            std::size_t cellLength = 0;
            const std::uint32_t dataCell = vk.dataCell();
            const std::uint8_t* p = bins.cell(dataCell, cellLength);
            const DataOwner owner{vkOffset, key.cell};
            if (!p) {
                why = "its data cell at " + hex(dataCell) + " is not there";
            } else if (length > ClaimedDataLength && !claim(dataCell, owner)) {
                why = "its data cell at " + hex(dataCell) + " is the data of another value";
            } else if (length <= cellLength) {
                data = {reinterpret_cast<const char*>(p), length};
            } else if (BigData::is(p, cellLength)) {
                data = bigData(BigData(p), length, owner, wanted, joined, readable, why);
            } else {
                data = {reinterpret_cast<const char*>(p), cellLength};
                why = "its data is " + std::to_string(length) + " bytes long but its cell holds " +
                      std::to_string(cellLength);
            }
        }
        readable = std::max(readable, data.size());
        if (!why.empty() && firstTime(vkOffset, 'd')) {
            std::string name;
            decodeName(vk.name(), name);
            note(describeKey(key.path) + ", value \"" + name + "\": " + why + "; " +
                 (readable == 0 ? "shown without data" : "shown with what could be read"));
        }
        return data;
    }

    // Claims a cell of data for one value of one key: true when no other value (or the
    // same value listed by another key) has claimed it before. A fork lists its claims
    // for the hive it came from.
    bool claim(std::uint32_t offset, DataOwner owner) {
        const auto [at, added] = dataOwners.try_emplace(offset, owner);
        if (added && origin) {
            claims.push_back({offset, owner.vk, owner.key});
        }
        return added || (at->second.vk == owner.vk && at->second.key == owner.key);
    }

    // Data kept in segments: a "db" cell names a list of segment cells. The list and
    // each segment are claimed for the value, and a segment is read once per value, so
    // no crafted list makes the work grow beyond the size of the file. The segments are
    // joined only when the data is `wanted`; `got` counts the bytes they hold.
    std::string_view bigData(const BigData& db, std::uint32_t length, DataOwner owner, bool wanted,
                             std::string& joined, std::size_t& got, std::string& why) {
        joined.clear();
        got = 0;
        const std::size_t count = db.segments();
        const std::uint32_t listCell = db.segmentList();
        const ValueList list = bins.valueList(listCell);
        if (!list) {
            why = "its list of data segments is not there";
            return {};
        }
        if (!claim(listCell, owner)) {
            why = "its list of data segments is that of another value";
            return {};
        }
        const std::size_t usable = std::min(count, list.room());
        std::unordered_set<std::uint32_t> segments;
        for (std::size_t i = 0; i < usable && got < length; ++i) {
            std::size_t segmentLength = 0;
            const std::uint32_t segmentCell = list.entry(i);
            const std::uint8_t* segment = bins.cell(segmentCell, segmentLength);
            const std::size_t want = std::min<std::size_t>(BigData::Segment, length - got);
            if (!segment || segmentLength < want) {
                why = "data segment " + std::to_string(i + 1) + " of " + std::to_string(count) +
                      " is not there";
                return joined;
            }
            if (!segments.insert(segmentCell).second || !claim(segmentCell, owner)) {
                why = "data segment " + std::to_string(i + 1) + " of " + std::to_string(count) +
                      " is also used elsewhere";
                return joined;
            }
            if (wanted) {
                joined.append(reinterpret_cast<const char*>(segment), want);
            }
            got += want;
        }
        if (got < length) {
            why = "its data segments hold " + std::to_string(got) + " of its " +
                  std::to_string(length) + " bytes";
        }
        return joined;
    }

    // ---- what the logs removed ----

    // The values of `state` as stored: name, type, cell and data.
    struct StoredValue {
        std::string name;
        std::uint32_t type = 0;
        std::uint32_t cell = 0;
        std::string_view data;
    };
    void storedValues(KeyState& state, std::vector<StoredValue>& out,
                      std::deque<std::string>& keep) {
        out.clear();
        checkValues(state);
        for (std::uint32_t i = 0; i < state.valueCount; ++i) {
            const std::uint32_t offset = state.valueCell(i);
            const ValueRecord vk = bins.value(offset);
            if (!vk) {
                continue;
            }
            StoredValue value;
            decodeName(vk.name(), value.name);
            value.type = vk.type();
            value.cell = offset;
            std::string joined;
            value.data = valueData(state, offset, vk, joined, true);
            if (!joined.empty()) {
                value.data = keep.emplace_back(std::move(joined));
            }
            out.push_back(std::move(value));
        }
    }

    // Adds to `out` what replaying the logs removed or changed: the keys and values of
    // `primary` (the file as it stood) that this hive lacks or holds otherwise, each
    // placed at the key of this hive where it was. Every key of the primary is visited
    // once, below its own parent.
    void diffWithPrimary(Impl& primary, Recovery& out) {
        struct Pair {
            KeyState old;
            KeyState now;
        };
        std::vector<Pair> stack(1);
        primary.load(stack[0].old, primary.rootCell, nullptr, 0);
        load(stack[0].now, rootCell, nullptr, 0);
        std::vector<StoredValue> before, after;
        std::string name;
        auto removedValue = [&](const StoredValue& v, RecoveredValue::Owner owner,
                                std::uint32_t ownerCell) {
            RecoveredValue value;
            value.cell = v.cell;
            value.name = v.name;
            value.type = v.type;
            value.data = out.joined.emplace_back(v.data);
            value.size = static_cast<std::uint32_t>(v.data.size());
            value.dataRead = value.dataCertain = true;
            value.owner = owner;
            value.ownerCell = ownerCell;
            value.byLogs = true;
            out.values.push_back(std::move(value));
            return static_cast<std::uint32_t>(out.values.size() - 1);
        };
        // A key of the primary that is gone, with everything below it.
        auto removedTree = [&](KeyState& top, std::uint32_t liveParent) {
            std::vector<std::pair<KeyState, std::uint32_t>> below; // key, its record's index
            auto add = [&](KeyState& key, std::uint32_t parentIndex) {
                RecoveredKey record;
                record.cell = key.cell;
                decodeName(primary.keyName(key.cell), record.name);
                record.lastWrite = key.nk ? key.nk.lastWriteTime() : 0;
                record.parentCell = key.nk ? key.nk.parent() : NoCell;
                record.parent = parentIndex == NoRecord ? RecoveredKey::Parent::Live
                                                        : RecoveredKey::Parent::Recovered;
                record.parentKey = parentIndex;
                record.pathComplete = true;
                record.byLogs = true;
                const auto index = static_cast<std::uint32_t>(out.keys.size());
                out.keys.push_back(std::move(record));
                if (parentIndex == NoRecord) {
                    out.keysOfLive[liveParent].push_back(index);
                } else {
                    out.keys[parentIndex].subkeys.push_back(index);
                }
                primary.storedValues(key, before, out.joined);
                for (const StoredValue& v : before) {
                    const std::uint32_t at =
                        removedValue(v, RecoveredValue::Owner::RecoveredKey, key.cell);
                    out.keys[index].values.push_back(at);
                }
                return index;
            };
            const std::uint32_t topIndex = add(top, NoRecord);
            below.emplace_back(std::move(top), topIndex);
            while (!below.empty()) {
                KeyState key = std::move(below.back().first);
                const std::uint32_t index = below.back().second;
                below.pop_back();
                for (const Child& child : key.children) {
                    if (!child.openable || key.path.size() > MaxDepth) {
                        continue;
                    }
                    KeyState sub;
                    primary.load(sub, child.cell, key.path.data(), key.path.size());
                    const std::uint32_t subIndex = add(sub, index);
                    below.emplace_back(std::move(sub), subIndex);
                }
            }
        };
        while (!stack.empty()) {
            Pair pair = std::move(stack.back());
            stack.pop_back();
            primary.storedValues(pair.old, before, out.joined);
            storedValues(pair.now, after, out.joined);
            for (const StoredValue& v : before) {
                const std::u16string wanted = caseFoldKey(v.name);
                const bool kept =
                    std::any_of(after.begin(), after.end(), [&](const StoredValue& w) {
                        return w.type == v.type && w.data == v.data &&
                               caseFoldKey(w.name) == wanted;
                    });
                if (!kept) {
                    const std::uint32_t at =
                        removedValue(v, RecoveredValue::Owner::LiveKey, pair.now.cell);
                    out.valuesOfLive[pair.now.cell].push_back(at);
                }
            }
            if (pair.old.path.size() > MaxDepth) {
                continue;
            }
            for (const Child& child : pair.old.children) {
                if (!child.openable) {
                    continue;
                }
                decodeName(primary.keyName(child.cell), name);
                const std::int64_t index = findChild(pair.now, name);
                KeyState old;
                primary.load(old, child.cell, pair.old.path.data(), pair.old.path.size());
                if (index < 0 || static_cast<std::size_t>(index) >= pair.now.children.size() ||
                    !pair.now.children[static_cast<std::size_t>(index)].openable) {
                    removedTree(old, pair.now.cell);
                    continue;
                }
                Pair next;
                next.old = std::move(old);
                load(next.now, pair.now.children[static_cast<std::size_t>(index)].cell,
                     pair.now.path.data(), pair.now.path.size());
                stack.push_back(std::move(next));
            }
        }
    }

    // ---- opening ----

    // Checks the header and the bins and reads the root key; on refusal returns why.
    std::string check(const std::uint8_t* data, std::size_t size, bool changed) {
        whole = {reinterpret_cast<const char*>(data), size};
        const records::BaseBlock base(whole);
        if (std::string why = headerProblem(whole); !why.empty()) {
            return why;
        }
        dirty = base.primarySequence() != base.secondarySequence();
        const std::uint64_t stated = base.hiveBinsSize();
        const std::size_t present = size - records::BaseBlockSize;
        bins =
            records::HiveBins(data + records::BaseBlockSize,
                              static_cast<std::size_t>(std::min<std::uint64_t>(stated, present)));
        if (std::string why = scanBins(); !why.empty()) {
            return why;
        }
        if (stated > present) {
            std::string line = "truncated hive (its header says " +
                               std::to_string(records::BaseBlockSize + stated) +
                               " bytes, the file has " + std::to_string(size) + ")";
            if (changed) {
                line += ", the file shrank while it was read";
                changeTold = true;
            }
            note(line + ": keys and values that lay beyond its end are missing");
        }
        rootCell = base.rootCell();
        if (!bins.key(rootCell)) {
            return "damaged hive (its root key at " + hex(rootCell) + " is not readable)";
        }
        load(root, rootCell, nullptr, 0);
        return {};
    }

    // Why the file is no hive this reader reads, or empty.
    static std::string headerProblem(std::string_view bytes) {
        if (bytes.substr(0, 4) == "CREG") {
            return "a Windows 9x registry file (CREG), not a Windows NT hive";
        }
        if (bytes.substr(0, 4) != "regf") {
            return "not a registry hive (no regf signature)";
        }
        const records::BaseBlock base(bytes);
        if (bytes.size() < records::BaseBlockSize) {
            return "truncated hive (" + std::to_string(bytes.size()) +
                   " bytes, shorter than its header)";
        }
        if (!base.checksumValid()) {
            return "damaged hive header (bad checksum)";
        }
        if (base.majorVersion() != 1) {
            return "not a hive of a known version (" + std::to_string(base.majorVersion()) + "." +
                   std::to_string(base.minorVersion()) + ")";
        }
        return {};
    }

    // Finds the sound bins; the pages where no valid bin lies are damage. Refuses a
    // hive with none.
    std::string scanBins() {
        const std::size_t sound = bins.scan();
        const auto& holes = bins.holes();
        if (holes.empty()) {
            return {};
        }
        if (sound == 0) {
            return "damaged hive (no valid hive bin at offset " + hex(records::BaseBlockSize) + ")";
        }
        note(std::to_string(bins.holeBytes()) + " bytes in " + std::to_string(holes.size()) +
             (holes.size() == 1 ? " place" : " places") +
             " are no valid hive bin (the first at offset " +
             hex(records::BaseBlockSize + holes.front().first) +
             "): keys and values that lay there are missing");
        return {};
    }
};

HiveRegistry::HiveRegistry(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HiveRegistry::~HiveRegistry() = default;

namespace {

// Null, with "NAME: why" in `err` when given.
std::unique_ptr<HiveRegistry> refused(const std::string& name, const std::string& why,
                                      std::string* err) {
    if (err) {
        *err = name + ": " + why;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<HiveRegistry> HiveRegistry::open(const std::string& path, std::string* err) {
    auto view = std::make_unique<FileView>();
    if (std::string why; !view->open(path, &why)) {
        return refused(path, why, err);
    }
    return open(path, std::move(view), err);
}

std::unique_ptr<HiveRegistry> HiveRegistry::open(std::string name, std::unique_ptr<FileView> view,
                                                 std::string* err) {
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(name);
    impl->file = std::move(view);
    if (std::string why =
            impl->check(impl->file->data(), impl->file->size(), impl->file->changed());
        !why.empty()) {
        return refused(impl->path, why, err);
    }
    return std::unique_ptr<HiveRegistry>(new HiveRegistry(std::move(impl)));
}

std::unique_ptr<HiveRegistry> HiveRegistry::open(std::string name, std::string bytes,
                                                 std::string* err) {
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(name);
    impl->memoryBytes = std::move(bytes);
    const std::size_t size = impl->memoryBytes.size();
    const auto* data = reinterpret_cast<const std::uint8_t*>(impl->memoryBytes.data());
    if (std::string why = impl->check(data, size, false); !why.empty()) {
        return refused(impl->path, why, err);
    }
    return std::unique_ptr<HiveRegistry>(new HiveRegistry(std::move(impl)));
}

const std::string& HiveRegistry::path() const {
    return m_impl->path;
}
bool HiveRegistry::dirty() const {
    return m_impl->dirty;
}
std::string_view HiveRegistry::bytes() const {
    return m_impl->whole;
}
std::size_t HiveRegistry::openHandleCount() const {
    return m_impl->handles.openCount();
}
const std::vector<Notice>& HiveRegistry::damage() const {
    if (!m_impl->changeTold && m_impl->view().changed()) {
        // First, whatever else was met: the damage that follows may be what it caused,
        // and the lines kept may all be taken by that.
        m_impl->changeTold = true;
        m_impl->damage.addFirst(m_impl->path, "the file shrank (or could not be read) while it "
                                              "was searched: what lay past its new end was read "
                                              "as missing");
    }
    return m_impl->damage.notices;
}

std::string HiveRegistry::rootName() const {
    std::string name;
    decodeName(m_impl->keyName(m_impl->rootCell), name);
    return name;
}

Status HiveRegistry::queryInfoKey(Handle key, std::uint32_t& subkeyCount) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    subkeyCount = static_cast<std::uint32_t>(state->subkeyCount());
    return ERROR_SUCCESS;
}

Status HiveRegistry::queryKeyInfo(Handle key, KeyInfo& info) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    m_impl->checkValues(*state);
    info.subkeys = static_cast<std::uint32_t>(state->subkeyCount());
    info.values = static_cast<std::uint32_t>(state->valueCount + state->deletedValueCount());
    info.lastWriteTime = state->recovered != NoRecord
                             ? m_impl->recovery->keys[state->recovered].lastWrite
                         : state->nk ? state->nk.lastWriteTime()
                                     : 0;
    return ERROR_SUCCESS;
}

Status HiveRegistry::enumKey(Handle key, std::uint32_t index, std::string& name,
                             std::uint32_t maxNameLength) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (index >= state->subkeyCount()) {
        return ERROR_NO_MORE_ITEMS;
    }
    return m_impl->enumSubkey(*state, index, name, maxNameLength);
}

Status HiveRegistry::openKey(Handle parent, std::string_view name, std::uint32_t /*access*/,
                             Handle& result) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(parent, state); status != ERROR_SUCCESS) {
        return status;
    }
    // The subkey just enumerated is opened as the one key it is, even when a damaged
    // name holds a backslash: read as a path ("\\" is two empty steps, each the key
    // itself) it would open the parent again, and a walk would never end.
    const std::size_t slash = name.find('\\');
    if (slash == std::string_view::npos || m_impl->justEnumerated(*state, name)) {
        return m_impl->openChild(*state, name, result);
    }
    // A path: one level at a time, closing the keys passed on the way.
    Handle at = NullHandle;
    if (const Status status = m_impl->openChild(*state, name.substr(0, slash), at);
        status != ERROR_SUCCESS) {
        return status;
    }
    const Status status = openKey(at, name.substr(slash + 1), KEY_READ, result);
    closeKey(at);
    return status;
}

Status HiveRegistry::openEnumerated(Handle parent, std::uint32_t index, std::string_view name,
                                    Handle& result) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(parent, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (index != state->lastIndex || index >= state->subkeyCount()) {
        return openKey(parent, name, KEY_READ, result);
    }
    if (name.empty()) {
        return ERROR_FILE_NOT_FOUND; // a subkey without a name: see openChild
    }
    return m_impl->openSubkey(*state, index, result);
}

Status HiveRegistry::enumValue(Handle key, std::uint32_t index, std::string& name,
                               std::uint32_t& type, std::string& data) {
    return enumValueWithout(key, index, name, type, data, 0);
}

Status HiveRegistry::enumValueWithout(Handle key, std::uint32_t index, std::string& name,
                                      std::uint32_t& type, std::string& data,
                                      std::uint32_t unwanted) {
    KeyState* state = nullptr;
    if (const Status status = m_impl->lookup(key, state); status != ERROR_SUCCESS) {
        return status;
    }
    if (index >= state->valueCount) {
        return m_impl->enumDeletedValue(*state, index, name, type, data, unwanted);
    }
    std::uint32_t offset = state->valueCell(index);
    const records::HiveBins& bins = m_impl->bins;
    ValueRecord vk = bins.value(offset);
    if (!vk && !state->valuesChecked) {
        // An entry that is not a value: the list is checked whole and the entry left out.
        m_impl->checkValues(*state);
        if (index >= state->valueCount) {
            return m_impl->enumDeletedValue(*state, index, name, type, data, unwanted);
        }
        offset = state->valueCell(index);
        vk = bins.value(offset);
    }
    // Ahead of the walk: the cell of the value after the next few, and the data of the
    // next one (a hint only: read unchecked, used for nothing else).
    if (state->valueList && index + 4 < state->valueCount) {
        if (const std::uint32_t ahead = state->valueCell(index + 4); bins.contains(ahead)) {
            prefetch(bins.data() + ahead);
        }
    }
    if (state->valueList && index + 1 < state->valueCount) {
        const std::uint32_t next = state->valueCell(index + 1);
        if (bins.contains(next) && bins.size() - next >= 4 + ValueRecord::Data + 4) {
            if (const std::uint32_t data = le32(bins.data() + next + 4 + ValueRecord::Data);
                bins.contains(data)) {
                prefetch(bins.data() + data);
            }
        }
    }
    if (vk && index == state->valuesRead && state->valueList) {
        ++state->valuesRead;
    }
    if (!vk) {
        // It was a value cell when the key was opened: the file changed under the view.
        name.clear();
        data.clear();
        type = REG_NONE;
        return ERROR_SUCCESS;
    }
    const RawName raw = vk.name();
    decodeName(raw, name);
    if (raw.damaged && m_impl->firstTime(offset, 'n')) {
        m_impl->note(m_impl->describeKey(state->path) + ", value \"" + name +
                     "\": its name runs past its cell: tested by that part of it only");
    }
    type = vk.type();
    const bool wanted = type >= 32 || (unwanted & (1u << type)) == 0;
    std::string_view bytes;
    if (!m_impl->plainData(vk, bytes)) {
        bytes = m_impl->valueData(*state, offset, vk, m_impl->joinedData, wanted);
    }
    data.clear();
    if (!wanted) {
        return ERROR_SUCCESS;
    }
    if (isStringType(type)) {
        appendUtf16leData(data, bytes);
    } else {
        data.assign(bytes);
    }
    return ERROR_SUCCESS;
}

RecordState HiveRegistry::recordState(Handle key, std::uint32_t valueIndex) {
    KeyState* state = nullptr;
    if (m_impl->lookup(key, state) != ERROR_SUCCESS || !m_impl->recovery) {
        return {};
    }
    return m_impl->deletedState(*state, valueIndex);
}

std::string_view HiveRegistry::sourceName(std::size_t source) const {
    return source == 0 ? std::string_view(m_impl->path) : std::string_view();
}

void HiveRegistry::recordSources(Handle key, std::uint32_t /*valueIndex*/,
                                 std::vector<std::uint32_t>& sources) {
    KeyState* state = nullptr;
    if (m_impl->lookup(key, state) == ERROR_SUCCESS) {
        sources.push_back(0);
    }
}

std::size_t HiveRegistry::defaultHelpers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
}

void HiveRegistry::includeDeleted(std::size_t helpers, const RunElsewhere& elsewhere) {
    Impl& impl = *m_impl;
    if (impl.recovery || impl.recovering) {
        return;
    }
    const std::size_t present = impl.whole.size() - records::BaseBlockSize;
    impl.pending = std::make_unique<PendingRecovery>(impl.bins.data(), impl.bins.size(),
                                                     present - impl.bins.size(), impl.rootCell,
                                                     helpers, elsewhere);
    impl.recovering = true;
}

void HiveRegistry::includeRemovedByLogs(std::unique_ptr<HiveRegistry> primary) {
    m_impl->primary = std::move(primary);
}

const Recovery* HiveRegistry::recovery() const {
    if (m_impl->recovering) {
        m_impl->finishRecovery();
    }
    return m_impl->recovery.get();
}

Status HiveRegistry::closeKey(Handle key) {
    if (key >= HKEY_CLASSES_ROOT && isPredefinedRoot(key)) {
        return ERROR_SUCCESS;
    }
    return m_impl->close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::unique_ptr<Registry> HiveRegistry::fork() {
    if (m_impl->recovering) {
        m_impl->finishRecovery();
    }
    const Impl& from = *m_impl;
    auto impl = std::make_unique<Impl>();
    impl->origin = from.origin ? from.origin : &from;
    impl->path = from.path;
    impl->whole = from.whole;
    impl->bins = from.bins;
    impl->dirty = from.dirty;
    impl->rootCell = from.rootCell;
    impl->root = from.root;
    impl->rootStatus = from.rootStatus;
    impl->recovery = from.recovery;
    return std::unique_ptr<HiveRegistry>(new HiveRegistry(std::move(impl)));
}

std::unique_ptr<ForkRecord> HiveRegistry::takeRecord() {
    Impl& impl = *m_impl;
    if (!impl.origin) {
        return nullptr; // not a fork: what this hive has claimed stays its own
    }
    auto record = std::make_unique<HiveRecord>();
    record->bins = impl.bins.data();
    // A file that shrank under the view may have read as zeros part of what was walked.
    record->damaged = impl.damage.met || impl.view().changed();
    record->claims = std::move(impl.claims);
    impl.claims.clear();
    // Cleared only when filled: clearing a hash table costs its whole bucket array, and
    // a fork is asked for a record after every piece of work, most of which claim nothing.
    if (!impl.dataOwners.empty()) {
        impl.dataOwners.clear();
    }
    impl.damage.clear();
    impl.changeTold = false;
    return record;
}

bool HiveRegistry::nothingToRecord() const {
    const Impl& impl = *m_impl;
    return impl.origin && impl.claims.empty() && !impl.damage.met && !impl.view().changed();
}

bool HiveRegistry::canAdopt(const ForkRecord& record) const {
    const auto* own = dynamic_cast<const HiveRecord*>(&record);
    if (!own || own->bins != m_impl->bins.data() || own->damaged) {
        return false;
    }
    const auto& owners = m_impl->dataOwners;
    return std::none_of(own->claims.begin(), own->claims.end(), [&owners](const Claim& c) {
        const auto at = owners.find(c.cell);
        return at != owners.end() && (at->second.vk != c.vk || at->second.key != c.key);
    });
}

void HiveRegistry::adopt(const ForkRecord& record) {
    const auto* own = dynamic_cast<const HiveRecord*>(&record);
    if (!own || own->bins != m_impl->bins.data()) {
        return;
    }
    for (const Claim& c : own->claims) {
        m_impl->dataOwners.try_emplace(c.cell, Impl::DataOwner{c.vk, c.key});
    }
}

} // namespace tolmark::registry
