#include "HiveRecovery.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "Bytes.h"
#include "HiveRecords.h"
#include "Text.h"

namespace tolmark::registry {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

using records::KeyRecord;
using records::ValueRecord;

constexpr std::size_t Align = 8;
constexpr std::size_t BinHeader = records::HiveBins::HeaderSize;
// Field offsets inside a record, after its 4-byte cell size. Freed records lie where no
// record reader reaches (free cells, slack, the remnant), so they are read by offset.
constexpr std::size_t NkFlags = KeyRecord::Flags, NkTime = KeyRecord::LastWriteTime,
                      NkParent = KeyRecord::Parent, NkSubkeyCount = KeyRecord::SubkeyCount,
                      NkSubkeyList = KeyRecord::SubkeyList, NkValueCount = KeyRecord::ValueCount,
                      NkValueList = KeyRecord::ValueList, NkNameLength = KeyRecord::NameLength,
                      NkName = KeyRecord::Name;
constexpr std::uint16_t NkCompressedName = KeyRecord::CompressedName;
constexpr std::size_t VkNameLength = ValueRecord::NameLength,
                      VkDataLength = ValueRecord::DataLength, VkData = ValueRecord::Data,
                      VkType = ValueRecord::Type, VkFlags = ValueRecord::Flags,
                      VkName = ValueRecord::Name;
constexpr std::uint16_t VkCompressedName = ValueRecord::CompressedName;
constexpr std::uint32_t InlineData = ValueRecord::InlineData;
constexpr std::uint32_t BigDataSegment = records::BigData::Segment;
constexpr std::uint32_t Unset = 0xFFFFFFFFu;

// What a plausible record may hold.
constexpr std::size_t MaxNameCharacters = 1024;
constexpr std::size_t MaxNameNuls = 5;
constexpr std::uint32_t MaxSubkeys = 10000;
constexpr std::uint32_t MaxValues = 1000;
constexpr std::size_t MaxDepth = 512;
// Last-write times from 1980 to 2107: FILETIME values a real key can have.
constexpr std::uint64_t EarliestTime = 0x01A8E79FE1D58000ull - 10ull * 365 * 24 * 3600 * 10000000;
constexpr std::uint64_t LatestTime = 0x0300000000000000ull;

std::size_t alignUp(std::size_t n) {
    return (n + Align - 1) / Align * Align;
}

// One bit per 8 bytes of the file; ranges are set and tested a word at a time.
class Granules {
public:
    // Zeroed pages from the system, touched first by whoever sets them.
    explicit Granules(std::size_t bytes = 0)
        : m_words(static_cast<std::uint64_t*>(std::calloc((bytes / Align + 64) / 64, 8))) {
        if (!m_words) {
            throw std::bad_alloc();
        }
    }
    bool test(std::size_t granule) const { return (m_words[granule / 64] >> (granule % 64)) & 1u; }
    void set(std::size_t granule) { m_words[granule / 64] |= std::uint64_t{1} << (granule % 64); }
    // Sets granules [from, to).
    void set(std::size_t from, std::size_t to) {
        forWords(from, to, [&](std::size_t word, std::uint64_t mask) {
            m_words[word] |= mask;
            return false;
        });
    }
    // Whether any of [from, to) is set.
    bool any(std::size_t from, std::size_t to) const {
        return forWords(from, to, [&](std::size_t word, std::uint64_t mask) {
            return (m_words[word] & mask) != 0;
        });
    }

private:
    // `step(word, mask)` for each word [from, to) touches, with the bits it covers there,
    // until a step returns true; whether one did.
    template <class Step> static bool forWords(std::size_t from, std::size_t to, Step step) {
        if (from >= to) {
            return false;
        }
        const std::size_t first = from / 64, last = (to - 1) / 64;
        const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
        const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
        if (first == last) {
            return step(first, head & tail);
        }
        if (step(first, head)) {
            return true;
        }
        for (std::size_t word = first + 1; word < last; ++word) {
            if (step(word, ~std::uint64_t{0})) {
                return true;
            }
        }
        return step(last, tail);
    }

    struct Free {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<std::uint64_t[], Free> m_words;
};

// A name as stored: UTF-16LE, or Latin-1 when `latin1`; empty optional when implausible.
bool plausibleName(const std::uint8_t* p, std::size_t bytes, bool latin1, std::string& out) {
    const std::size_t characters = latin1 ? bytes : bytes / 2;
    if (characters > MaxNameCharacters || (!latin1 && bytes % 2 != 0)) {
        return false;
    }
    std::size_t nuls = 0;
    for (std::size_t i = 0; i < characters; ++i) {
        const bool nul = latin1 ? p[i] == 0 : (p[2 * i] | p[2 * i + 1]) == 0;
        nuls += nul ? 1 : 0;
    }
    if (nuls > MaxNameNuls) {
        return false;
    }
    out.clear();
    const std::string_view raw(reinterpret_cast<const char*>(p), bytes);
    if (latin1) {
        appendLatin1(out, raw);
        return true;
    }
    appendUtf16le(out, raw);
    return out.find("\xEF\xBF\xBD") == std::string::npos;
}

// The work of a recovery, shared by the threads that do it, in three stages: the
// walk along the bin headers, which hands out runs of whole bins as it goes (a bin's
// cells are its own), with the pass over each run and over the bytes after the bins;
// then, for each run, the data of its values and the owners of the live values that
// freed lists name; then the ties between records. Between the stages, and at the end,
// one step joins what the tasks found, in file order: it is done by the thread that
// ends the last task before it, so the result does not depend on which thread did what.
class Recoverer {
public:
    Recoverer(const std::uint8_t* bins, std::size_t binsSize, std::size_t remnant,
              std::uint32_t rootCell)
        : m_bytes(bins), m_binsSize(binsSize), m_total(binsSize + remnant), m_root(rootCell),
          m_allocated(m_total), m_starts(m_total), m_valueStarts(m_total),
          m_found(binsSize / RunBytes + 2), m_runs(m_found.size()) {}

    // Takes tasks until the recovery is done (`finisher`), or until none is left that a
    // helper could take. Nothing is taken once it is cancelled.
    // A task that ran out of memory ends the work: helpers leave, and the finisher
    // throws std::bad_alloc on its own thread, where the caller handles it.
    void work(bool finisher) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_failed && !m_cancelled) {
                if (finisher) {
                    m_changed.wait(lock, [this] { return m_busy == 0; });
                    throw std::bad_alloc();
                }
                return;
            }
            if (m_cancelled || m_stage == Stage::Done) {
                return;
            }
            if (!m_walkTaken) {
                m_walkTaken = true;
                task(lock, [this] { walkBins(); });
                m_walked = true;
                m_changed.notify_all();
                if (m_runsDone == m_published) {
                    endStage(lock);
                }
                continue;
            }
            if (m_nextRun < m_published) {
                const std::size_t r = m_nextRun++;
                const bool pass = m_stage == Stage::Pass;
                task(lock, [this, pass, r] { pass ? passOver(r) : afterPass(r); });
                if (++m_runsDone == m_published && m_walked) {
                    endStage(lock);
                }
                continue;
            }
            if (!finisher && m_stage == Stage::Runs) {
                return; // every task is taken: what is left is the last step's
            }
            m_changed.wait(lock);
        }
    }

    // No task is taken after it; returns once none is under way (they read the hive).
    void cancel() {
        std::unique_lock lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all(); // helpers waiting for tasks leave
        m_changed.wait(lock, [this] { return m_busy == 0; });
    }

    // The result, once work(true) has returned without a cancel.
    Recovery take() { return std::move(m_out); }

    // How many helpers could share the work: one a run of bins.
    std::size_t usefulHelpers() const { return m_binsSize / RunBytes; }

private:
    enum class Stage : std::uint8_t { Pass, Runs, Done };
    // Runs of whole bins of about this many bytes are handed out.
    static constexpr std::size_t RunBytes = 256u << 10;

    // Does `work` with m_mutex released.
    template <class Work> void task(std::unique_lock<std::mutex>& lock, Work work) {
        ++m_busy;
        lock.unlock();
        bool failed = false;
        try {
            work();
        } catch (const std::bad_alloc&) {
            failed = true; // a helper's thread has no one above it to catch this
        }
        lock.lock();
        m_failed = m_failed || failed;
        if ((--m_busy == 0 && m_cancelled) || m_failed) {
            m_changed.notify_all();
        }
    }

    // Ends the stage whose last task this thread ended: joins what its tasks found,
    // and hands out the next stage's tasks; at the end the result is ready.
    void endStage(std::unique_lock<std::mutex>& lock) {
        const bool pass = m_stage == Stage::Pass;
        task(lock, [this, pass] {
            if (pass) {
                joinPass();
            }
            if (!pass || m_published == 0) {
                joinRuns();
            }
        });
        m_stage = pass && m_published > 0 ? Stage::Runs : Stage::Done;
        m_nextRun = 0;
        m_runsDone = 0;
        m_changed.notify_all();
    }

    // Hands out the next run of the pass (its place in m_runs and m_found).
    void publish(std::size_t begin, std::size_t end, bool raw) {
        const std::lock_guard lock(m_mutex);
        m_runs[m_published] = {begin, end, raw};
        ++m_published;
        m_changed.notify_one();
    }

    // ---- the pass ----

    // A live key's value list as the pass met it, read then, while the key's bytes are
    // at hand, and checked once the whole file is known: the list is one when a cell
    // starts there. Its entries past the key's count that may name recovered values
    // are kept as Slack; those within the count are copied.
    struct LiveList {
        std::uint32_t key;   // the key's cell
        std::uint32_t list;  // its value list's cell
        std::uint32_t count; // the values it states (at most MaxValues)
        std::size_t first;   // where its entries begin in the run's `entries`
    };
    struct Slack {
        std::uint32_t key, list, entry;
    };

    // What a run of the pass found, in file order.
    struct Found {
        std::vector<RecoveredKey> keys;
        std::vector<RecoveredValue> values;
        std::vector<std::uint32_t> keyCells, valueCells; // theirs
        std::vector<std::pair<std::size_t, std::size_t>> extents;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> freeCells; // offset, size
        std::vector<Slack> slack;
        std::vector<LiveList> lists;
        std::vector<std::uint32_t> entries;
        // After the pass: where its keys and values are in m_out; the recovered values
        // its keys' lists name (key, value), within their counts and past them; the
        // live values of freed lists that its live keys list (value, key).
        std::size_t firstKey = 0, firstValue = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> withinCount, pastCount, owners;
    };

    struct Run {
        std::size_t begin = 0, end = 0; // bytes, from the first bin
        bool raw = false;               // past the bins: looked at as raw bytes
    };

    // Walks the bin headers, handing out runs of whole bins as it goes; then the rest
    // of the file (broken bins, and the remnant after them) as one run of raw bytes.
    void walkBins() {
        std::size_t bin = 0, runFrom = 0;
        while (bin + BinHeader <= m_binsSize) {
            const std::uint8_t* h = m_bytes + bin;
            const std::size_t size = le32(h + 8);
            if (std::memcmp(h, "hbin", 4) != 0 || size <= BinHeader || size % 4096 != 0 ||
                size > m_binsSize - bin) {
                break;
            }
            bin += size;
            if (bin - runFrom >= RunBytes) {
                publish(runFrom, bin, false);
                runFrom = bin;
            }
        }
        if (bin > runFrom) {
            publish(runFrom, bin, false);
        }
        if (bin < m_total) {
            publish(bin, m_total, true);
        }
    }

    void passOver(std::size_t r) {
        const Run& run = m_runs[r];
        Found& f = m_found[r];
        if (run.raw) {
            scanRegion(run.begin, run.end, f);
        } else {
            for (std::size_t bin = run.begin; bin < run.end; bin += le32(m_bytes + bin + 8)) {
                passOverCells(bin + BinHeader, bin + le32(m_bytes + bin + 8), f);
            }
        }
        for (const std::uint32_t cell : f.valueCells) {
            m_valueStarts.set(cell / Align); // words of this run's bins alone
        }
    }

    // Joins what the runs found, in file order (their records take their places in
    // m_out as the runs' next tasks), and finds the freed value lists.
    void joinPass() {
        std::size_t keys = 0, values = 0;
        for (std::size_t r = 0; r < m_published; ++r) {
            Found& f = m_found[r];
            f.firstKey = keys;
            f.firstValue = values;
            keys += f.keys.size();
            values += f.values.size();
        }
        m_out.keys.resize(keys);
        m_out.values.resize(values);
        m_keyCells.reserve(keys);
        m_valueCells.reserve(values);
        for (std::size_t r = 0; r < m_published; ++r) {
            const Found& f = m_found[r];
            m_keyCells.insert(m_keyCells.end(), f.keyCells.begin(), f.keyCells.end());
            m_valueCells.insert(m_valueCells.end(), f.valueCells.begin(), f.valueCells.end());
            m_extents.insert(m_extents.end(), f.extents.begin(), f.extents.end());
            m_freeCells.insert(m_freeCells.end(), f.freeCells.begin(), f.freeCells.end());
        }
        findFreedLists();
    }

    // For run `r`: its values' data, what its recovered keys' lists name, and the keys
    // of the live values freed lists name.
    void afterPass(std::size_t r) {
        Found& f = m_found[r];
        std::move(f.keys.begin(), f.keys.end(), m_out.keys.begin() + f.firstKey);
        std::move(f.values.begin(), f.values.end(), m_out.values.begin() + f.firstValue);
        findListed(f);
        for (std::size_t v = f.firstValue; v < f.firstValue + f.values.size(); ++v) {
            readData(m_out.values[v]);
        }
        if (m_candidates.empty()) {
            return;
        }
        for (const LiveList& list : f.lists) {
            if (!m_starts.test(list.list / Align)) {
                continue;
            }
            for (std::size_t i = 0; i < list.count; ++i) {
                const std::uint32_t entry = f.entries[list.first + i];
                if (entry % Align == 0 && entry < m_total && m_wanted.test(entry / Align)) {
                    f.owners.emplace_back(entry, list.key);
                }
            }
        }
    }

    // Ties the records together, once everything else is known.
    void joinRuns() {
        for (std::size_t r = 0; r < m_published; ++r) {
            for (const auto& [value, key] : m_found[r].owners) {
                if (std::uint32_t& owner = m_liveOwner[value]; owner == NoRecord) {
                    owner = key;
                }
            }
        }
        tieKeys();
        tieValues();
        for (const auto& [cell, keys] : m_out.keysOfLive) {
            m_out.markPlaced(cell);
        }
        for (const auto& [cell, values] : m_out.valuesOfLive) {
            m_out.markPlaced(cell);
        }
    }

    void passOverCells(std::size_t at, std::size_t end, Found& f) {
        std::size_t allocated = at; // where the allocated cells just before `at` begin
        while (at + 4 <= end) {
            const auto size = static_cast<std::int32_t>(le32(m_bytes + at));
            const std::size_t whole =
                size < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(size))
                         : static_cast<std::size_t>(size);
            if (whole < Align || whole % Align != 0 || whole > end - at) {
                break; // the cell chain is broken: the rest as raw bytes
            }
            if (size > 0) {
                m_allocated.set(allocated / Align, at / Align);
                allocated = at + whole;
                f.freeCells.emplace_back(static_cast<std::uint32_t>(at),
                                         static_cast<std::uint32_t>(whole));
                scanRegion(at, at + whole, f);
            } else {
                m_starts.set(at / Align);
                scanSlack(at, whole, f);
            }
            at += whole;
        }
        m_allocated.set(allocated / Align, at / Align);
        if (at + 4 <= end) {
            scanRegion(at, end, f);
        }
    }

    // The bytes of an allocated cell past what its record uses, for the records that
    // say how long they are.
    void scanSlack(std::size_t at, std::size_t whole, Found& f) {
        if (whole < 8) {
            return;
        }
        const std::uint8_t* c = m_bytes + at + 4;
        const std::size_t room = whole - 4;
        std::size_t used = room;
        if (c[0] == 'n' && c[1] == 'k' && room >= NkName) {
            used = NkName + le16(c + NkNameLength);
            readValueList(static_cast<std::uint32_t>(at), c, f);
        } else if (c[0] == 'v' && c[1] == 'k' && room >= VkName) {
            used = VkName + le16(c + VkNameLength);
        } else if (c[0] == 'l' && (c[1] == 'f' || c[1] == 'h')) {
            used = 4 + 8 * std::size_t{le16(c + 2)};
        } else if ((c[0] == 'l' || c[0] == 'r') && c[1] == 'i') {
            used = 4 + 4 * std::size_t{le16(c + 2)};
        } else if (c[0] == 's' && c[1] == 'k' && room >= 0x14) {
            used = 0x14 + std::size_t{le32(c + 0x10)};
        }
        if (used >= room) {
            return;
        }
        scanRegion(at + alignUp(4 + used), at + whole, f);
    }

    // Reads the value list of the live key at `key` (its record `nk`), when the list can
    // be a cell of the bins: whether it is one is known after the pass.
    void readValueList(std::uint32_t key, const std::uint8_t* nk, Found& f) const {
        const std::uint32_t list = le32(nk + NkValueList);
        if (list % Align != 0 || list >= m_binsSize || m_binsSize - list < 8) {
            return;
        }
        const auto size = static_cast<std::int32_t>(le32(m_bytes + list));
        const auto whole = static_cast<std::size_t>(-static_cast<std::int64_t>(size));
        if (size >= 0 || whole < 8 || whole > m_binsSize - list) {
            return; // not an allocated cell, or longer than a cell can be
        }
        const std::size_t end = std::min<std::size_t>((whole - 4) / 4, MaxValues);
        const std::uint32_t count = le32(nk + NkValueCount);
        const std::uint8_t* entries = m_bytes + list + 4;
        for (std::size_t i = count; i < end; ++i) {
            const std::uint32_t entry = le32(entries + 4 * i);
            if (mayBeValue(entry)) {
                f.slack.push_back({key, list, entry});
            }
        }
        const std::uint32_t listed = std::min<std::uint32_t>(count, MaxValues);
        if (listed == 0 || listed > end) {
            return;
        }
        f.lists.push_back({key, list, listed, f.entries.size()});
        for (std::size_t i = 0; i < listed; ++i) {
            f.entries.push_back(le32(entries + 4 * i));
        }
    }

    // The recovered key at `cell`, or NoRecord.
    std::uint32_t keyAt(std::uint32_t cell) const {
        const auto at = std::lower_bound(m_keyCells.begin(), m_keyCells.end(), cell);
        return at != m_keyCells.end() && *at == cell
                   ? static_cast<std::uint32_t>(at - m_keyCells.begin())
                   : NoRecord;
    }

    // The recovered value at `cell`, or NoRecord.
    std::uint32_t valueAt(std::uint32_t cell) const {
        if (cell % Align != 0 || cell >= m_total || !m_valueStarts.test(cell / Align)) {
            return NoRecord;
        }
        const auto at = std::lower_bound(m_valueCells.begin(), m_valueCells.end(), cell);
        return static_cast<std::uint32_t>(at - m_valueCells.begin());
    }

    // Looks for records at every aligned offset of [begin, end).
    void scanRegion(std::size_t begin, std::size_t end, Found& f) {
        std::size_t p = alignUp(begin);
        while (p + 4 + 2 <= end) {
            const std::uint8_t* c = m_bytes + p + 4;
            std::size_t taken = 0;
            if (c[0] == 'n' && c[1] == 'k') {
                taken = tryKey(p, end, &f);
            } else if (c[0] == 'v' && c[1] == 'k') {
                taken = tryValue(p, end, f);
            }
            p += taken > 0 ? alignUp(taken) : Align;
        }
    }

    bool inFile(std::uint32_t offset) const { return offset < m_total; }

    // A plausible key record at `p` (its cell size first), kept in `keep` (only looked
    // for without); the bytes it takes.
    std::size_t tryKey(std::size_t p, std::size_t end, Found* keep) const {
        const std::size_t room = end - p - 4;
        if (room < NkName) {
            return 0;
        }
        const std::uint8_t* c = m_bytes + p + 4;
        const std::size_t nameBytes = le16(c + NkNameLength);
        if (nameBytes == 0 || nameBytes > room - NkName) {
            return 0;
        }
        const std::uint64_t time = le64(c + NkTime);
        const std::uint32_t subkeys = le32(c + NkSubkeyCount);
        const std::uint32_t values = le32(c + NkValueCount);
        if (time < EarliestTime || time > LatestTime || subkeys > MaxSubkeys ||
            values > MaxValues) {
            return 0;
        }
        RecoveredKey key;
        if (!plausibleName(c + NkName, nameBytes, (le16(c + NkFlags) & NkCompressedName) != 0,
                           key.name)) {
            return 0;
        }
        const std::size_t taken = 4 + NkName + nameBytes;
        if (!keep) {
            return taken;
        }
        key.cell = static_cast<std::uint32_t>(p);
        key.lastWrite = time;
        key.parentCell = le32(c + NkParent);
        keep->keys.push_back(std::move(key));
        keep->keyCells.push_back(static_cast<std::uint32_t>(p));
        keep->extents.emplace_back(p, p + taken);
        return taken;
    }

    std::size_t tryValue(std::size_t p, std::size_t end, Found& f) const {
        const std::size_t room = end - p - 4;
        if (room < VkName) {
            return 0;
        }
        const std::uint8_t* c = m_bytes + p + 4;
        const std::size_t nameBytes = le16(c + VkNameLength);
        if (nameBytes > room - VkName) {
            return 0;
        }
        const std::uint32_t stored = le32(c + VkDataLength);
        const std::uint32_t length = stored & ~InlineData;
        if ((stored & InlineData) && length > 4) {
            return 0;
        }
        RecoveredValue value;
        if (!plausibleName(c + VkName, nameBytes, (le16(c + VkFlags) & VkCompressedName) != 0,
                           value.name)) {
            return 0;
        }
        const std::size_t taken = 4 + VkName + nameBytes;
        // A value's few bytes of header match by chance more often than a key's: where
        // they would cover a plausible key, the key is the record.
        for (std::size_t q = p + Align; q < p + taken && q + 6 <= end; q += Align) {
            if (m_bytes[q + 4] == 'n' && m_bytes[q + 5] == 'k' && tryKey(q, end, nullptr) > 0) {
                return 0;
            }
        }
        value.cell = static_cast<std::uint32_t>(p);
        value.type = le32(c + VkType);
        value.size = length;
        f.values.push_back(std::move(value));
        f.valueCells.push_back(static_cast<std::uint32_t>(p));
        f.extents.emplace_back(p, p + taken);
        return taken;
    }

    // ---- parents ----

    bool liveKeyAt(std::uint32_t cell) const {
        return cell % Align == 0 && cell < m_binsSize && m_starts.test(cell / Align) &&
               m_binsSize - cell >= 4 + NkName && m_bytes[cell + 4] == 'n' &&
               m_bytes[cell + 5] == 'k';
    }

    // Whether the live key at `cell` is reached from the root through the parents its
    // records name (cached: many deleted keys share a parent).
    bool liveChainReachesRoot(std::uint32_t cell) {
        if (const auto at = m_liveComplete.find(cell); at != m_liveComplete.end()) {
            return at->second;
        }
        std::uint32_t at = cell;
        bool complete = false;
        for (std::size_t depth = 0; depth <= MaxDepth; ++depth) {
            if (at == m_root) {
                complete = true;
                break;
            }
            if (!liveKeyAt(at)) {
                break;
            }
            at = le32(m_bytes + at + 4 + NkParent);
        }
        m_liveComplete.emplace(cell, complete);
        return complete;
    }

    // True when the live key at `parent` lists `child` among its subkeys.
    bool lists(std::uint32_t parent, std::uint32_t child) const {
        const std::uint8_t* nk = m_bytes + parent + 4;
        if (le32(nk + NkSubkeyCount) == 0) {
            return false;
        }
        return listHolds(le32(nk + NkSubkeyList), child, true);
    }

    bool listHolds(std::uint32_t list, std::uint32_t child, bool indexAllowed) const {
        if (!liveCell(list)) {
            return false;
        }
        const std::size_t whole = cellLength(list);
        const std::uint8_t* c = m_bytes + list + 4;
        const std::size_t count = le16(c + 2);
        const std::size_t stride = (c[0] == 'l' && (c[1] == 'f' || c[1] == 'h')) ? 8 : 4;
        const bool index = c[0] == 'r' && c[1] == 'i';
        if (!index && !(c[0] == 'l' && (c[1] == 'f' || c[1] == 'h' || c[1] == 'i'))) {
            return false;
        }
        const std::size_t usable = std::min(count, (whole - 8) / stride);
        for (std::size_t i = 0; i < usable; ++i) {
            const std::uint32_t entry = le32(c + 4 + stride * i);
            if (index ? indexAllowed && listHolds(entry, child, false) : entry == child) {
                return true;
            }
        }
        return false;
    }

    bool liveCell(std::uint32_t cell) const {
        return cell % Align == 0 && cell < m_binsSize && m_starts.test(cell / Align) &&
               cellLength(cell) >= 8;
    }
    std::size_t cellLength(std::uint32_t cell) const {
        const auto size = static_cast<std::int32_t>(le32(m_bytes + cell));
        return static_cast<std::size_t>(-static_cast<std::int64_t>(size));
    }

    void tieKeys() {
        std::vector<RecoveredKey>& keys = m_out.keys;
        for (std::uint32_t k = 0; k < keys.size(); ++k) {
            RecoveredKey& key = keys[k];
            const std::uint32_t p = key.parentCell;
            if (liveKeyAt(p) && p != key.cell &&
                (le64(m_bytes + p + 4 + NkTime) >= key.lastWrite || lists(p, key.cell))) {
                key.parent = RecoveredKey::Parent::Live;
                key.pathComplete = liveChainReachesRoot(p);
            } else if (const std::uint32_t r = keyAt(p); r != NoRecord && r != k) {
                key.parent = RecoveredKey::Parent::Recovered;
                key.parentKey = r;
            }
        }
        // Chains through recovered keys: cycles and chains deeper than Windows allows are
        // cut where they are found; a chain is complete when its top is.
        enum : std::uint8_t { Unseen, Walking, Done };
        std::vector<std::uint8_t> state(keys.size(), Unseen);
        std::vector<std::uint32_t> chain;
        for (std::uint32_t k = 0; k < keys.size(); ++k) {
            chain.clear();
            std::uint32_t at = k;
            while (state[at] == Unseen && keys[at].parent == RecoveredKey::Parent::Recovered) {
                state[at] = Walking;
                chain.push_back(at);
                at = keys[at].parentKey;
            }
            bool complete = false;
            if (state[at] == Walking || chain.size() > MaxDepth) {
                // A cycle (or a chain too deep): the key that closes it has no known parent.
                RecoveredKey& cut = keys[chain.back()];
                cut.parent = RecoveredKey::Parent::Unknown;
                cut.parentKey = NoRecord;
                cut.pathComplete = false;
                state[chain.back()] = Done;
                at = chain.back();
                chain.pop_back();
            }
            complete = keys[at].pathComplete && keys[at].parent != RecoveredKey::Parent::Unknown;
            state[at] = Done;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                keys[*it].pathComplete = complete;
                state[*it] = Done;
            }
        }
        for (std::uint32_t k = 0; k < keys.size(); ++k) {
            switch (keys[k].parent) {
            case RecoveredKey::Parent::Live:
                m_out.keysOfLive[keys[k].parentCell].push_back(k);
                break;
            case RecoveredKey::Parent::Recovered:
                keys[keys[k].parentKey].subkeys.push_back(k);
                break;
            case RecoveredKey::Parent::Unknown:
                m_out.orphanKeys.push_back(k);
                break;
            }
        }
    }

    // ---- values ----

    // Whether a recovered value record may lie at `cell`, before it is looked up.
    bool mayBeValue(std::uint32_t cell) const {
        return cell % Align == 0 && cell < m_total && m_total - cell >= 4 + VkName &&
               m_bytes[cell + 4] == 'v' && m_bytes[cell + 5] == 'k';
    }

    bool liveValueAt(std::uint32_t cell) const {
        return mayBeValue(cell) && cell < m_binsSize && m_starts.test(cell / Align);
    }

    // The recovered values that the value list at `list` names in its entries [from, to)
    // (to: as far as the list's cell reaches, at most MaxValues), as (key, value) pairs
    // for the recovered key `k`.
    void listedValues(std::uint32_t list, std::size_t from, std::size_t to, std::uint32_t k,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& into) const {
        if (list % 4 != 0 || list >= m_total || m_total - list < 8) {
            return;
        }
        const auto size = static_cast<std::int32_t>(le32(m_bytes + list));
        const std::size_t whole = std::min<std::size_t>(
            size < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(size))
                     : static_cast<std::size_t>(size),
            m_total - list);
        const std::size_t entries =
            std::min<std::size_t>(whole < 4 ? 0 : (whole - 4) / 4, MaxValues);
        for (std::size_t i = from; i < std::min(to, entries); ++i) {
            const std::uint32_t v = valueAt(le32(m_bytes + list + 4 + 4 * i));
            if (v != NoRecord) {
                into.emplace_back(k, v);
            }
        }
    }

    // What the value lists of the recovered keys of a run name: within their counts,
    // and past them.
    void findListed(Found& f) const {
        for (std::size_t k = f.firstKey; k < f.firstKey + f.keys.size(); ++k) {
            const std::uint8_t* nk = m_bytes + m_out.keys[k].cell + 4;
            const std::uint32_t count = le32(nk + NkValueCount);
            const std::uint32_t list = le32(nk + NkValueList);
            const auto key = static_cast<std::uint32_t>(k);
            if (count > 0) {
                listedValues(list, 0, count, key, f.withinCount);
            }
            if (list != Unset && list != 0) {
                listedValues(list, count, MaxValues, key, f.pastCount);
            }
        }
    }

    // Gives each value of `listed` to its recovered key, unless one claimed it before.
    void claimForKeys(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& listed) {
        for (const auto& [k, v] : listed) {
            RecoveredValue& value = m_out.values[v];
            if (value.owner == RecoveredValue::Owner::None) {
                value.owner = RecoveredValue::Owner::RecoveredKey;
                value.ownerCell = m_out.keys[k].cell;
                m_out.keys[k].values.push_back(v);
            }
        }
    }

    void tieValues() {
        // First what the deleted keys' lists hold within their counts, then the entries
        // past the counts, of live and deleted keys.
        for (std::size_t r = 0; r < m_published; ++r) {
            claimForKeys(m_found[r].withinCount);
        }
        // The live keys' lists, entries past their counts, in the keys' order.
        for (std::size_t r = 0; r < m_published; ++r) {
            for (const Slack& slack : m_found[r].slack) {
                const std::uint32_t v = valueAt(slack.entry);
                if (v != NoRecord && m_out.values[v].owner == RecoveredValue::Owner::None &&
                    m_starts.test(slack.list / Align)) {
                    m_out.values[v].owner = RecoveredValue::Owner::LiveKey;
                    m_out.values[v].ownerCell = slack.key;
                    m_out.valuesOfLive[slack.key].push_back(v);
                }
            }
        }
        for (std::size_t r = 0; r < m_published; ++r) {
            claimForKeys(m_found[r].pastCount);
        }
        claimFromFreedLists();
        for (std::uint32_t v = 0; v < m_out.values.size(); ++v) {
            if (m_out.values[v].owner == RecoveredValue::Owner::None) {
                m_out.orphanValues.push_back(v);
            }
        }
    }

    // A live key whose value list was moved when it lost values leaves the old list in a
    // free cell: entries naming its live values and the deleted ones. A free cell whose
    // entries, up to the first that is none, all name value records (live or recovered),
    // one of them a live value of one key, ties the unclaimed recovered ones to that key.
    // Here the free cells that read as such lists, and the live values they name, whose
    // keys the runs then look for.
    void findFreedLists() {
        for (const auto& [cell, whole] : m_freeCells) {
            const std::size_t entries = std::min<std::size_t>((whole - 4) / 4, MaxValues);
            std::size_t n = 0;
            bool live = false, recovered = false;
            for (; n < entries; ++n) {
                const std::uint32_t entry = le32(m_bytes + cell + 4 + 4 * n);
                if (liveValueAt(entry)) {
                    live = true;
                } else if (valueAt(entry) != NoRecord) {
                    recovered = true;
                } else {
                    break;
                }
            }
            if (!live || !recovered) {
                continue;
            }
            m_candidates.push_back({cell, static_cast<std::uint32_t>(n)});
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t entry = le32(m_bytes + cell + 4 + 4 * i);
                if (liveValueAt(entry)) {
                    m_liveOwner.emplace(entry, NoRecord);
                }
            }
        }
        if (!m_candidates.empty()) {
            m_wanted = Granules(m_total);
            for (const auto& [value, key] : m_liveOwner) {
                m_wanted.set(value / Align);
            }
        }
    }

    // Each live value of a freed list belongs to the first live key that lists it (the
    // runs found them): the list's recovered values go to that key when all its live
    // ones are that key's.
    void claimFromFreedLists() {
        for (const Candidate& candidate : m_candidates) {
            std::uint32_t owner = NoRecord;
            bool mixed = false;
            for (std::size_t i = 0; i < candidate.entries; ++i) {
                const auto at = m_liveOwner.find(le32(m_bytes + candidate.cell + 4 + 4 * i));
                if (at != m_liveOwner.end()) {
                    mixed = mixed || at->second == NoRecord ||
                            (owner != NoRecord && owner != at->second);
                    owner = at->second;
                }
            }
            if (owner == NoRecord || mixed) {
                continue;
            }
            for (std::size_t i = 0; i < candidate.entries; ++i) {
                const std::uint32_t v = valueAt(le32(m_bytes + candidate.cell + 4 + 4 * i));
                if (v != NoRecord && m_out.values[v].owner == RecoveredValue::Owner::None) {
                    m_out.values[v].owner = RecoveredValue::Owner::LiveKey;
                    m_out.values[v].ownerCell = owner;
                    m_out.valuesOfLive[owner].push_back(v);
                }
            }
        }
    }

    // True when [begin, end) lies in no allocated cell and in no recovered record.
    bool unclaimed(std::size_t begin, std::size_t end) const {
        if (m_allocated.any(begin / Align, std::min((end + Align - 1) / Align, m_total / Align))) {
            return false;
        }
        const auto after =
            std::upper_bound(m_extents.begin(), m_extents.end(), begin,
                             [](std::size_t b, const std::pair<std::size_t, std::size_t>& e) {
                                 return b < e.first;
                             });
        if (after != m_extents.end() && after->first < end) {
            return false;
        }
        return after == m_extents.begin() || std::prev(after)->second <= begin;
    }

    void readData(RecoveredValue& value) {
        const std::uint8_t* c = m_bytes + value.cell + 4;
        const std::uint32_t stored = le32(c + VkDataLength);
        if (stored & InlineData) {
            value.data = {reinterpret_cast<const char*>(c + VkData), value.size};
            value.dataRead = true;
            value.dataCertain = true;
            return;
        }
        if (value.size == 0) {
            value.dataRead = true;
            value.dataCertain = true;
            return;
        }
        const std::uint32_t cell = le32(c + VkData);
        if (cell % 4 != 0 || cell >= m_total || m_total - cell < 8) {
            return;
        }
        const std::size_t room = m_total - cell - 4;
        const std::uint8_t* d = m_bytes + cell + 4;
        if (value.size > BigDataSegment && d[0] == 'd' && d[1] == 'b') {
            readSegments(value, cell, d);
            return;
        }
        // What the data cell holds, by its size field (a free cell's may span its merged
        // neighbours too); a cell shorter than the data was reused for something smaller.
        const auto size = static_cast<std::int32_t>(le32(m_bytes + cell));
        const std::size_t whole = size < 0
                                      ? static_cast<std::size_t>(-static_cast<std::int64_t>(size))
                                      : static_cast<std::size_t>(size);
        const std::size_t held = whole >= 8 ? std::min(whole - 4, room) : room;
        const std::size_t length = std::min<std::size_t>(value.size, held);
        value.data = {reinterpret_cast<const char*>(d), length};
        value.dataRead = length == value.size;
        value.dataCertain = value.dataRead && unclaimed(cell, cell + 4 + length);
    }

    void readSegments(RecoveredValue& value, std::uint32_t cell, const std::uint8_t* db) {
        const std::size_t count = le16(db + 2);
        const std::uint32_t list = le32(db + 4);
        bool certain = unclaimed(cell, cell + 12);
        if (list % 4 != 0 || list >= m_total || m_total - list < 4 + 4 * count) {
            return;
        }
        certain = certain && unclaimed(list, list + 4 + 4 * count);
        std::string joined;
        for (std::size_t i = 0; i < count && joined.size() < value.size; ++i) {
            const std::uint32_t segment = le32(m_bytes + list + 4 + 4 * i);
            const std::size_t want =
                std::min<std::size_t>(BigDataSegment, value.size - joined.size());
            if (segment % 4 != 0 || segment >= m_total || m_total - segment < 4 + want) {
                break;
            }
            joined.append(reinterpret_cast<const char*>(m_bytes + segment + 4), want);
            certain = certain && unclaimed(segment, segment + 4 + want);
        }
        value.dataRead = joined.size() == value.size;
        value.dataCertain = value.dataRead && certain;
        const std::lock_guard lock(m_joinedMutex); // values' data is read on several threads
        value.data = m_out.joined.emplace_back(std::move(joined));
    }

    const std::uint8_t* m_bytes;
    std::size_t m_binsSize;
    std::size_t m_total;
    std::uint32_t m_root;
    Granules m_allocated;   // inside an allocated cell
    Granules m_starts;      // an allocated cell starts there
    Granules m_valueStarts; // a recovered value starts there
    // The runs of the pass, handed out as the walk finds them, and what each found.
    std::vector<Found> m_found;
    std::vector<Run> m_runs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_freeCells; // offset, size
    std::vector<std::pair<std::size_t, std::size_t>> m_extents;       // recovered records, in order
    // The recovered records' cells, in order, as in m_out.keys and m_out.values.
    std::vector<std::uint32_t> m_keyCells, m_valueCells;
    // Freed value lists, the live values they name and those values' keys.
    struct Candidate {
        std::uint32_t cell;
        std::uint32_t entries;
    };
    std::vector<Candidate> m_candidates;
    std::unordered_map<std::uint32_t, std::uint32_t> m_liveOwner;
    Granules m_wanted;
    std::unordered_map<std::uint32_t, bool> m_liveComplete;
    Recovery m_out;
    std::mutex m_joinedMutex;

    // Who does what: guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Stage m_stage = Stage::Pass;
    bool m_walkTaken = false;
    bool m_walked = false;
    std::size_t m_published = 0; // runs handed out
    std::size_t m_nextRun = 0;   // the next one to take in this stage
    std::size_t m_runsDone = 0;  // the ones ended in this stage
    int m_busy = 0;              // tasks under way
    bool m_cancelled = false;
    bool m_failed = false; // a task ran out of memory
};

} // namespace

struct PendingRecovery::Work : Recoverer {
    using Recoverer::Recoverer;
};

PendingRecovery::PendingRecovery(const std::uint8_t* bins, std::size_t binsSize,
                                 std::size_t remnant, std::uint32_t rootCell, std::size_t helpers,
                                 const RunElsewhere& elsewhere)
    : m_work(std::make_shared<Work>(bins, binsSize, remnant, rootCell)) {
    helpers = std::min(helpers, m_work->usefulHelpers());
    if (helpers == 0) {
        return;
    }
    // One helper is asked for here; it asks for the others, so the caller goes on at once.
    // A helper that cannot be had, for want of a thread or of memory, is not: the work is
    // the same whoever does it.
    auto ask = [elsewhere](std::function<void()> task) {
        try {
            if (elsewhere) {
                return elsewhere(std::move(task));
            }
            std::thread(std::move(task)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    std::weak_ptr<Work> work = m_work;
    ask([ask, work, helpers] {
        try {
            for (std::size_t more = 1; more < helpers; ++more) {
                if (!ask([work] {
                        if (const auto held = work.lock()) {
                            held->work(false);
                        }
                    })) {
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
        }
        if (const auto held = work.lock()) {
            held->work(false);
        }
    });
}

PendingRecovery::~PendingRecovery() {
    if (m_work) {
        m_work->cancel();
    }
}

Recovery PendingRecovery::finish() {
    m_work->work(true);
    return m_work->take();
}

Recovery recoverDeleted(const std::uint8_t* bins, std::size_t binsSize, std::size_t remnant,
                        std::uint32_t rootCell) {
    return PendingRecovery(bins, binsSize, remnant, rootCell, 0).finish();
}

} // namespace tolmark::registry
