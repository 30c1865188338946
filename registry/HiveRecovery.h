// Deleted keys and values of a hive, recovered from the bytes Windows freed but did not
// overwrite: free cells, the unused tails (slack) of allocated cells, and what lies in
// the file after its last hive bin.
//
// One pass over those bytes, at the 8-byte alignment cells have, finds key (nk) and
// value (vk) records; only plausible ones are kept (bounded name, counts and offsets, a
// last-write time that can be a date). A record claims its bytes, so no two records
// share any and no byte is read as a record twice. Each kept key is then tied to its
// parent through its parent cell: to a live key whose last-write time is not older than
// its own (deleting a subkey writes its parent), else to another recovered key, else it
// has no known parent. Values are tied to keys through the keys' value lists, including
// the entries past a list's stored count (a live key's values deleted from it); values
// no key claims are unassociated. Every offset is checked against the bytes present,
// and the work is bounded by the size of the file.
//
// What is certain: a record's own bytes (name, type, time) as they lie in freed space.
// What is not: a path (complete only when the chain of parents reaches the root), and
// data whose cell is allocated to something else now, or overlaps another record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolmark::registry {

inline constexpr std::uint32_t NoRecord = 0xFFFFFFFFu;

struct RecoveredKey {
    std::uint32_t cell = 0; // its cell's offset from the first hive bin
    std::string name;       // UTF-8
    std::uint64_t lastWrite = 0;
    std::uint32_t parentCell = 0; // as the record stores it
    enum class Parent : std::uint8_t { Live, Recovered, Unknown };
    Parent parent = Parent::Unknown;
    std::uint32_t parentKey = NoRecord; // Parent::Recovered: index into Recovery::keys
    bool pathComplete = false;          // the chain of parents reaches the root key
    std::vector<std::uint32_t> subkeys; // recovered keys below it, indexes into keys
    std::vector<std::uint32_t> values;  // indexes into Recovery::values
    // Not from freed space: in the hive file as it stands, removed by replaying its logs
    // (`cell` is then the key's cell in that file).
    bool byLogs = false;
};

struct RecoveredValue {
    std::uint32_t cell = 0;
    std::string name; // UTF-8
    std::uint32_t type = 0;
    std::string_view data;    // as stored (strings in UTF-16LE); what could be read
    std::uint32_t size = 0;   // the data's length as the record states it
    bool dataRead = false;    // data of that length could be read
    bool dataCertain = false; // read from cells no live record or other recovered one holds
    enum class Owner : std::uint8_t { LiveKey, RecoveredKey, None };
    Owner owner = Owner::None;
    std::uint32_t ownerCell = NoRecord; // the key's cell (live or recovered)
    bool byLogs = false;                // removed or changed by replaying the hive's logs
};

struct Recovery {
    std::vector<RecoveredKey> keys;
    std::vector<RecoveredValue> values;
    // Recovered keys whose parent is a live key, by that key's cell.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> keysOfLive;
    // Values deleted from a live key, by its cell.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> valuesOfLive;
    std::vector<std::uint32_t> orphanKeys;   // no parent known: the tops of partial paths
    std::vector<std::uint32_t> orphanValues; // no key claims them
    std::deque<std::string> joined;          // data joined from segments, which views name

    // Whether the live key at `cell` may have recovered subkeys or values, asked before
    // the maps above: false when it has none. A bit for the cells that share its low
    // bits, so a small table serves a hive of any size.
    void markPlaced(std::uint32_t cell) { placedFilter[slot(cell) / 64] |= bit(cell); }
    bool hasPlacedAt(std::uint32_t cell) const {
        return (placedFilter[slot(cell) / 64] & bit(cell)) != 0;
    }
    static constexpr std::size_t PlacedSlots = std::size_t{1} << 18;
    std::vector<std::uint64_t> placedFilter = std::vector<std::uint64_t>(PlacedSlots / 64);
    static std::size_t slot(std::uint32_t cell) { return cell / 8 % PlacedSlots; }
    static std::uint64_t bit(std::uint32_t cell) { return std::uint64_t{1} << (slot(cell) % 64); }
};

// Runs `task` on a thread other than the caller's; false, and the task not run, when
// no thread can be had.
using RunElsewhere = std::function<bool(std::function<void()>)>;

// A recovery under way on helper threads while the caller goes on; whoever needs the
// result first does what is left of the work, on its own thread. The result is the
// same whichever threads did the work, and with none.
class PendingRecovery {
public:
    // Starts recovering from a hive as recoverDeleted does, with up to `helpers` tasks
    // given to `elsewhere` (threads of its own without it) sharing the work.
    PendingRecovery(const std::uint8_t* bins, std::size_t binsSize, std::size_t remnant,
                    std::uint32_t rootCell, std::size_t helpers,
                    const RunElsewhere& elsewhere = {});
    // Returns once no helper reads the hive's bytes any more; the work is dropped if
    // it was not finished. What the work kept goes then, not when it finishes.
    ~PendingRecovery();
    PendingRecovery(const PendingRecovery&) = delete;
    PendingRecovery& operator=(const PendingRecovery&) = delete;

    // Does what is left of the work, waits for the helpers' part, and returns the
    // result (once).
    Recovery finish();

private:
    struct Work;
    std::shared_ptr<Work> m_work;
};

// Recovers from a hive whose first bin starts at `bins`: `binsSize` bytes of bins,
// followed by `remnant` more bytes of the file (the remnant). `rootCell` is the root key.
// All on the caller's thread.
Recovery recoverDeleted(const std::uint8_t* bins, std::size_t binsSize, std::size_t remnant,
                        std::uint32_t rootCell);

} // namespace tolmark::registry
