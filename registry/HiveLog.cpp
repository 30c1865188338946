#include "HiveLog.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "Bytes.h"
#include "FolderNames.h"
#include "HiveRecords.h"
#include "Text.h"

namespace tolmark::registry::hivelog {

namespace fs = std::filesystem;

namespace {

using bytes::hex;
using bytes::le32;
using bytes::le64;
using records::BaseBlock;
using records::LogEntry;
using records::PageSize;

constexpr std::size_t SectorSize = BaseBlock::SectorSize;
// The first hive bin keeps a copy of the base block's timestamp.
constexpr std::size_t BinTimestamp = 20;

// True when sequence number `a` comes before `b`, counting on past 0xFFFFFFFF to 0:
// the one half of the numbers after `a` is ahead of it.
bool before(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

// Why `block` is not a usable base block, or empty when it is.
std::string baseBlockProblem(std::string_view block) {
    const BaseBlock base(block);
    if (!base.present()) {
        return "no regf signature";
    }
    if (!base.checksumValid()) {
        return "bad base block checksum";
    }
    return {};
}

enum class Format { NewFormat, OldFormat };

struct Entry {
    std::uint32_t sequence = 0;
    std::uint32_t hiveBinsSize = 0;
    std::size_t offset = 0; // in its log
    std::uint32_t size = 0;
    std::uint32_t pages = 0;
    std::size_t log = 0; // index into the sorted logs
};

struct Log {
    std::string name;
    std::string_view bytes;
    Format format = Format::NewFormat;
    std::uint32_t sequence = 0; // of its base block
    std::vector<Entry> entries; // new format: the valid, consecutive entries from its start
    std::string problem;        // why it cannot be used at all
    std::string damage;         // new format: why its entries end early
};

// ---- reading the logs ----

// Why the entry is not one to apply, or empty when it is sound: its size, its hashes,
// its flags, and every page inside the hive it states and inside the entry.
std::string entryProblem(const LogEntry& e, std::string_view d) {
    const std::uint32_t size = e.size();
    if (!e.sizeFits()) {
        return "its size " + hex(size) + " does not fit the log";
    }
    if (marvin32(d.substr(e.offset(), 32), LogEntrySeed) != e.headerHash()) {
        return "bad header hash";
    }
    if (e.flags() > 1) {
        return "unknown flags " + hex(e.flags());
    }
    if (e.hiveBinsSize() == 0 || e.hiveBinsSize() % PageSize != 0) {
        return "impossible hive bins data size " + hex(e.hiveBinsSize());
    }
    if (e.pages() > (size - LogEntry::HeaderSize) / 8) {
        return "more page references than fit in it";
    }
    std::uint64_t total = LogEntry::HeaderSize + std::uint64_t{e.pages()} * 8;
    for (std::uint32_t i = 0; i < e.pages(); ++i) {
        const std::uint32_t pageOffset = e.pageOffset(i);
        const std::uint32_t pageSize = e.pageSize(i);
        total += pageSize;
        if (pageSize == 0 || pageSize % PageSize != 0 || pageOffset % PageSize != 0 ||
            std::uint64_t{pageOffset} + pageSize > e.hiveBinsSize()) {
            return "page " + std::to_string(i + 1) + " lies outside the hive";
        }
        if (total > size) {
            return "its pages run past its end";
        }
    }
    if (marvin32(d.substr(e.offset() + LogEntry::HeaderSize, size - LogEntry::HeaderSize),
                 LogEntrySeed) != e.dataHash()) {
        return "bad data hash";
    }
    return {};
}

// Reads the entries of a new-format log: consecutive valid entries from its
// second sector on. An entry that is not the next in sequence starts the stale
// remainder of an earlier use of the file; a damaged one ends the log.
void readEntries(Log& log) {
    const std::string_view d = log.bytes;
    for (LogEntry e(d, SectorSize); e.present(); e = LogEntry(d, e.offset() + e.size())) {
        if (const std::string why = entryProblem(e, d); !why.empty()) {
            log.damage = "damaged log entry at offset " + hex(e.offset()) + " (" + why + ")";
            return;
        }
        if (!log.entries.empty() && e.sequence() != log.entries.back().sequence + 1) {
            return;
        }
        log.entries.push_back({e.sequence(), e.hiveBinsSize(), e.offset(), e.size(), e.pages(), 0});
    }
}

// How far a new-format log's entries reach: from its second sector, entry after entry
// by the sizes their headers state, sound or not; what follows the last (a log made
// large, or sparse, with nothing in it) holds nothing a replay could use.
std::uint64_t entriesExtent(std::string_view d) {
    LogEntry e(d, SectorSize);
    for (; e.present(); e = LogEntry(d, e.offset() + e.size())) {
        if (!e.sizeFits()) {
            return e.offset() + LogEntry::HeaderSize;
        }
    }
    return std::min(e.offset(), d.size());
}

// Ends each log's entries before the first that states more hive bins than the hive
// and the logs' entries could fill: growth comes as pages in the logs, so a crafted
// size cannot make replay allocate more than its input holds.
void dropOversizedEntries(std::vector<Log>& logs, std::uint64_t hiveSize) {
    std::uint64_t sizeLimit = hiveSize;
    for (const Log& log : logs) {
        sizeLimit += entriesExtent(log.bytes);
    }
    for (Log& log : logs) {
        const auto over = std::find_if(log.entries.begin(), log.entries.end(),
                                       [&](const Entry& e) { return e.hiveBinsSize > sizeLimit; });
        if (over != log.entries.end()) {
            log.damage = "damaged log entry at offset " + hex(over->offset) +
                         " (hive bins data size " + hex(over->hiveBinsSize) +
                         " beyond what the hive and its logs hold)";
            log.entries.erase(over, log.entries.end());
        }
    }
}

// Sorts out what each log is; the usable ones are ordered by their base block's
// sequence number, then by name, so the order they were given in does not count.
// `hive` is the hive's base block when it is sound, else empty.
std::vector<Log> classify(const std::vector<LogFile>& files, std::string_view hive,
                          std::uint64_t hiveSize) {
    std::vector<Log> logs;
    for (const LogFile& file : files) {
        Log log;
        log.name = file.name;
        log.bytes = file.bytes;
        log.problem = baseBlockProblem(file.bytes);
        if (log.problem.empty()) {
            const BaseBlock base(file.bytes);
            log.sequence = base.primarySequence();
            if (log.sequence != base.secondarySequence()) {
                log.problem = "its base block's sequence numbers differ (it was being written)";
            } else if (!hive.empty() && base.namesAnotherHiveThan(BaseBlock(hive))) {
                log.problem = "a log of another hive: its header names another file or "
                              "identifier than the hive's";
            } else if (base.fileType() == BaseBlock::NewFormatLog) {
                log.format = Format::NewFormat;
                readEntries(log);
            } else if (base.fileType() == 1 || base.fileType() == 2) {
                log.format = Format::OldFormat;
            } else {
                log.problem =
                    "file type " + std::to_string(base.fileType()) + ", not a transaction log";
            }
        }
        logs.push_back(std::move(log));
    }
    dropOversizedEntries(logs, hiveSize);
    std::stable_sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
        if (a.problem.empty() != b.problem.empty()) {
            return a.problem.empty();
        }
        if (a.sequence != b.sequence) {
            return a.sequence < b.sequence;
        }
        return a.name < b.name;
    });
    for (std::size_t i = 0; i < logs.size(); ++i) {
        for (Entry& e : logs[i].entries) {
            e.log = i;
        }
    }
    return logs;
}

// ---- choosing the entries ----

// The consecutive run of entries from `start` on: each entry the one with the next
// sequence number, taken from the first log (in order) that has it. Numbers count on
// past 0xFFFFFFFF to 0, so the entries are taken in their distance from `start`.
std::vector<const Entry*> chainFrom(std::vector<const Entry*> entries, std::uint32_t start,
                                    std::uint32_t& gapAt) {
    std::stable_sort(entries.begin(), entries.end(), [start](const Entry* a, const Entry* b) {
        return a->sequence - start < b->sequence - start;
    });
    std::vector<const Entry*> chain;
    gapAt = 0;
    for (const Entry* e : entries) {
        if (before(e->sequence, start) ||
            (!chain.empty() && !before(chain.back()->sequence, e->sequence))) {
            continue; // stale, or a second copy of one already taken
        }
        if (!chain.empty() && e->sequence != chain.back()->sequence + 1) {
            gapAt = chain.back()->sequence + 1;
            break;
        }
        chain.push_back(e);
    }
    return chain;
}

// The entries a replay applies, in order, and the base block it starts from.
struct Chain {
    std::vector<const Entry*> entries;
    std::uint32_t gapAt = 0; // the first sequence number missing after them, or 0
    std::string_view base;   // the hive's own base block, or a log's copy of it
};

// Where the entries start: the hive's own sequence number, that of the last write it
// finished (the secondary; the primary is one more while a write is under way, and
// that write's entry is the first one the hive may lack). Entries the hive has
// already rewrite its own bytes in order, so starting there loses nothing. A hive
// whose base block is damaged takes a log's copy of it: the one whose entries reach
// furthest.
Chain chooseChain(const std::vector<Log>& logs, std::string_view hive, bool hiveBaseValid) {
    std::vector<const Entry*> entries;
    for (const Log& log : logs) {
        for (const Entry& e : log.entries) {
            entries.push_back(&e);
        }
    }
    Chain chosen;
    chosen.base = hive;
    if (hiveBaseValid) {
        const BaseBlock base(hive);
        const std::uint32_t primary = base.primarySequence();
        const std::uint32_t secondary = base.secondarySequence();
        chosen.entries =
            chainFrom(entries, before(primary, secondary) ? primary : secondary, chosen.gapAt);
        return chosen;
    }
    for (const Log& log : logs) {
        if (!log.problem.empty() || log.format != Format::NewFormat) {
            continue;
        }
        std::uint32_t gap = 0;
        std::vector<const Entry*> candidate = chainFrom(entries, log.sequence, gap);
        if (!candidate.empty() && (chosen.entries.empty() ||
                                   candidate.back()->sequence > chosen.entries.back()->sequence)) {
            chosen.entries = std::move(candidate);
            chosen.gapAt = gap;
            chosen.base = log.bytes;
        }
    }
    return chosen;
}

// ---- applying ----

using Bytes = HiveBuffer;

// A string as the bytes a replay writes into.
class StringBuffer final : public HiveBuffer {
public:
    explicit StringBuffer(std::string& bytes) : m_bytes(bytes) {}
    char* data() override { return m_bytes.data(); }
    std::size_t size() const override { return m_bytes.size(); }
    void grow(std::size_t size) override {
        if (m_bytes.size() < size) {
            m_bytes.resize(size, 0);
        }
    }

private:
    std::string& m_bytes;
};

std::string_view view(Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}
void put32(Bytes& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s.data()[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
void write(Bytes& out, std::size_t at, std::string_view bytes) {
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}
// Makes room for `hiveBinsSize` bytes of hive bins; the bytes past the old end are zero.
void grow(Bytes& out, std::uint64_t hiveBinsSize) {
    out.grow(static_cast<std::size_t>(BaseBlockSize + hiveBinsSize));
}

// Writes the base block the replayed hive ends with: `from`, its first sector (the
// hive's own, or a log's copy when the hive's is damaged), with both sequence numbers `sequence`,
// the hive bins data size, the primary file type and a fresh checksum.
void finishBaseBlock(Bytes& out, const std::string& from, std::uint32_t sequence,
                     std::uint32_t hiveBinsSize) {
    out.grow(BaseBlockSize);
    write(out, 0, from);
    put32(out, BaseBlock::PrimarySequence, sequence);
    put32(out, BaseBlock::SecondarySequence, sequence);
    put32(out, BaseBlock::FileType, BaseBlock::PrimaryFile);
    put32(out, BaseBlock::HiveBinsSize, hiveBinsSize);
    put32(out, BaseBlock::Checksum, baseBlockChecksum(view(out)));
}

// Writes the chain's pages into `out`, grown to the largest hive it states, and the
// base block after them; says which logs were used.
std::vector<bool> applyChain(const Chain& chain, const std::vector<Log>& logs, Bytes& out) {
    std::uint64_t largest = 0;
    for (const Entry* e : chain.entries) {
        largest = std::max<std::uint64_t>(largest, e->hiveBinsSize);
    }
    const std::string first(chain.base.substr(0, SectorSize));
    grow(out, largest);
    std::vector<bool> used(logs.size(), false);
    for (const Entry* e : chain.entries) {
        const LogEntry entry(logs[e->log].bytes, e->offset);
        std::size_t data = entry.pageData();
        for (std::uint32_t i = 0; i < e->pages; ++i) {
            const std::uint32_t pageSize = entry.pageSize(i);
            write(out, BaseBlockSize + entry.pageOffset(i),
                  logs[e->log].bytes.substr(data, pageSize));
            data += pageSize;
        }
        used[e->log] = true;
    }
    finishBaseBlock(out, first, chain.entries.back()->sequence, chain.entries.back()->hiveBinsSize);
    return used;
}

// Applies an older-format log: its dirty sectors all at once, or nothing when the
// log is short or a hive bin it touches would not be a valid bin afterwards.
bool applyOldFormat(const Log& log, Bytes& hive, std::string_view base, std::uint64_t sizeLimit,
                    std::size_t& sectors, std::string& why) {
    const std::string_view d = log.bytes;
    const BaseBlock logBase(d);
    const std::uint32_t clustering = logBase.clusteringFactor();
    const std::size_t sector =
        clustering >= 1 && clustering <= 8 ? SectorSize * clustering : SectorSize;
    const std::uint32_t hiveBinsSize = logBase.hiveBinsSize();
    if (d.size() < sector + 4 || d.substr(sector, 4) != "DIRT") {
        why = "no dirty vector";
        return false;
    }
    if (hiveBinsSize == 0 || hiveBinsSize % PageSize != 0 || hiveBinsSize > sizeLimit) {
        why = "impossible hive bins data size " + hex(hiveBinsSize);
        return false;
    }
    const std::size_t bits = hiveBinsSize / SectorSize;
    const std::size_t bitmapAt = sector + 4;
    const std::size_t bitmapBytes = (bits + 7) / 8;
    if (d.size() - bitmapAt < bitmapBytes) {
        why = "its dirty vector runs past its end";
        return false;
    }
    // Where each dirty sector's new content lies in the log (0 for a clean one).
    std::vector<std::size_t> source(bits, 0);
    std::size_t at = (bitmapAt + bitmapBytes + sector - 1) / sector * sector;
    std::size_t lastDirty = 0;
    sectors = 0;
    for (std::size_t bit = 0; bit < bits; ++bit) {
        if ((static_cast<unsigned char>(d[bitmapAt + bit / 8]) >> (bit % 8)) & 1) {
            if (at > d.size() || d.size() - at < SectorSize) {
                why = "its dirty sectors run past its end";
                return false;
            }
            source[bit] = at;
            at += SectorSize;
            lastDirty = bit;
            ++sectors;
        }
    }
    if (sectors == 0) {
        why = "no dirty sectors";
        return false;
    }
    // Growth comes as dirty sectors: what follows the last of them in the log (a log
    // made large, or sparse, with nothing in it) cannot make replay allocate more.
    if (hiveBinsSize > hive.size() + std::uint64_t{at}) {
        why = "impossible hive bins data size " + hex(hiveBinsSize);
        return false;
    }
    // Every hive bin up to the last dirty sector must be whole with the sectors
    // applied; a bin header lies within one sector.
    const std::string_view old = view(hive);
    auto header = [&](std::size_t bin) -> std::string_view {
        const std::size_t s = bin / SectorSize;
        if (source[s] != 0) {
            return d.substr(source[s] + bin % SectorSize, 32);
        }
        const std::size_t offset = BaseBlockSize + bin;
        return offset + 32 <= old.size() ? old.substr(offset, 32) : std::string_view{};
    };
    for (std::size_t bin = 0; bin <= lastDirty * SectorSize;) {
        const std::string_view h = header(bin);
        const std::uint32_t binSize = h.size() == 32 ? le32(h, 8) : 0;
        if (h.size() < 32 || h.substr(0, 4) != "hbin" || le32(h, 4) != bin || binSize == 0 ||
            binSize % PageSize != 0 || binSize > hiveBinsSize - bin) {
            why = "the hive bin at offset " + hex(bin) +
                  " would not be valid with its dirty sectors applied";
            return false;
        }
        bin += binSize;
    }
    const std::string first(base.substr(0, SectorSize));
    grow(hive, hiveBinsSize);
    for (std::size_t bit = 0; bit < bits; ++bit) {
        if (source[bit] != 0) {
            write(hive, BaseBlockSize + bit * SectorSize, d.substr(source[bit], SectorSize));
        }
    }
    finishBaseBlock(hive, first, logBase.primarySequence(), hiveBinsSize);
    return true;
}

// ---- describing ----

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : separator) + part;
    }
    return out;
}

// A line for each log that cannot be used, or whose entries end early.
std::vector<std::string> logNotes(const std::vector<Log>& logs) {
    std::vector<std::string> notes;
    for (const Log& log : logs) {
        if (!log.problem.empty()) {
            notes.push_back(log.name + ": not used (" + log.problem + ")");
        } else if (!log.damage.empty()) {
            notes.push_back(log.name + ": " + log.damage);
        }
    }
    return notes;
}

// "HIVE: N log entries applied from LOGS; NOTES".
std::string describeApplied(std::string_view hiveName, std::size_t count, const char* one,
                            const char* many, const std::string& from,
                            const std::vector<std::string>& notes) {
    std::string message = std::string(hiveName) + ": " + std::to_string(count) +
                          (count == 1 ? one : many) + " applied from " + from;
    if (!notes.empty()) {
        message += "; " + joined(notes, "; ");
    }
    return message;
}

// A replay's result with its one line, as a note when it applied the logs and a
// warning when it could not.
Replay replayed(Replay::Outcome outcome, std::string_view hiveName, std::string message,
                std::size_t applied = 0) {
    Replay result;
    result.outcome = outcome;
    result.applied = applied;
    result.notice = {outcome == Replay::Outcome::Applied ? Notice::Kind::Note
                                                         : Notice::Kind::Warning,
                     std::string(hiveName), std::move(message)};
    return result;
}

// The newer format's chain applied, and what the replay says of it.
Replay replayChain(std::string_view hiveName, const Chain& chain, const std::vector<Log>& logs,
                   Bytes& bytes, std::vector<std::string> notes) {
    const std::vector<bool> used = applyChain(chain, logs, bytes);
    std::vector<std::string> from;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (used[i]) {
            from.push_back(logs[i].name);
        }
    }
    if (chain.gapAt != 0) {
        notes.insert(notes.begin(),
                     "stopped at a gap: no log entry has sequence number " + hex(chain.gapAt));
    }
    return replayed(Replay::Outcome::Applied, hiveName,
                    describeApplied(hiveName, chain.entries.size(), " log entry", " log entries",
                                    joined(from, ", "), notes),
                    chain.entries.size());
}

// No entry of the newer format applies: the newest older-format log whose timestamp
// is the hive's (the first bin's copy when the base block is damaged), applied; when
// none can be, why the replay did nothing.
Replay replayOldFormat(std::string_view hiveName, std::string_view hive, bool hiveBaseValid,
                       const std::vector<Log>& logs, std::uint64_t sizeLimit, Bytes& bytes,
                       std::vector<std::string> notes) {
    std::string_view stamp;
    if (hiveBaseValid) {
        stamp = BaseBlock(hive).timestamp();
    } else if (hive.size() >= BaseBlockSize + BinTimestamp + 8) {
        stamp = hive.substr(BaseBlockSize + BinTimestamp, 8);
    }
    const Log* chosen = nullptr;
    for (const Log& log : logs) {
        if (log.problem.empty() && log.format == Format::OldFormat) {
            if (BaseBlock(log.bytes).timestamp() != stamp) {
                notes.push_back(log.name + ": not used (a log of another state of the hive: "
                                           "its timestamp differs)");
            } else if (!chosen || !before(log.sequence, chosen->sequence)) {
                chosen = &log;
            }
        }
    }
    if (chosen) {
        std::string why;
        std::size_t sectors = 0;
        if (applyOldFormat(*chosen, bytes, hiveBaseValid ? hive : chosen->bytes, sizeLimit, sectors,
                           why)) {
            return replayed(Replay::Outcome::Applied, hiveName,
                            describeApplied(hiveName, sectors, " dirty sector", " dirty sectors",
                                            chosen->name, notes),
                            sectors);
        }
        notes.push_back(chosen->name + ": not used (" + why + ")");
    }
    for (const Log& log : logs) {
        if (log.problem.empty() && log.format == Format::NewFormat && log.damage.empty()) {
            notes.push_back(log.name + ": no log entry newer than the hive");
        }
    }
    return replayed(Replay::Outcome::NotApplied, hiveName,
                    std::string(hiveName) +
                        ": the hive is dirty and its logs hold nothing to apply (" +
                        joined(notes, "; ") + "); it is read as it stands");
}

} // namespace

std::uint32_t baseBlockChecksum(std::string_view block) {
    return BaseBlock(block).computedChecksum();
}

std::uint64_t marvin32(std::string_view data, std::uint64_t seed) {
    std::uint32_t lo = static_cast<std::uint32_t>(seed);
    std::uint32_t hi = static_cast<std::uint32_t>(seed >> 32);
    auto mix = [&](std::uint32_t v) {
        lo += v;
        hi ^= lo;
        lo = std::rotl(lo, 20) + hi;
        hi = std::rotl(hi, 9) ^ lo;
        lo = std::rotl(lo, 27) + hi;
        hi = std::rotl(hi, 19);
    };
    std::size_t i = 0;
    for (; data.size() - i >= 4; i += 4) {
        mix(le32(data, i));
    }
    // The last 0 to 3 bytes, then a 0x80 byte, make the final word.
    std::uint32_t last = 0x80;
    for (std::size_t j = data.size(); j > i; --j) {
        last = (last << 8) | static_cast<unsigned char>(data[j - 1]);
    }
    mix(last);
    mix(0);
    return lo | (std::uint64_t{hi} << 32);
}

bool isDirty(std::string_view hive) {
    const BaseBlock base(hive);
    return base.present() &&
           (!base.checksumValid() || base.primarySequence() != base.secondarySequence());
}

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(toPath(path), std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), size));
}

std::vector<std::string> findLogs(const std::string& hivePath) {
    const fs::path hive = toPath(hivePath);
    const std::string base = fromPath(hive.filename());
    fs::path folder = hive.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::vector<std::string> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fromPath(it->path().filename());
        if (equalsAsciiNoCase(name, base + ".log") || equalsAsciiNoCase(name, base + ".log1") ||
            equalsAsciiNoCase(name, base + ".log2")) {
            std::error_code typeError;
            if (!it->is_directory(typeError)) {
                logs.push_back(fromPath(it->path()));
            }
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

Replay replayInPlace(std::string_view hiveName, std::string& hive,
                     const std::vector<LogFile>& logs) {
    StringBuffer buffer(hive);
    return replayInPlace(hiveName, buffer, logs);
}

Replay replayInPlace(std::string_view hiveName, HiveBuffer& bytes,
                     const std::vector<LogFile>& files) {
    const std::string_view hive = view(bytes); // until the hive grows
    if (!isDirty(hive)) {
        return {};
    }
    if (files.empty()) {
        return replayed(Replay::Outcome::NoLogs, hiveName,
                        std::string(hiveName) +
                            ": the hive is dirty and no transaction log lies beside it; it is read "
                            "as it stands");
    }
    // A log can grow the hive, but not beyond what the hive and the logs could fill.
    std::uint64_t sizeLimit = hive.size();
    for (const LogFile& file : files) {
        sizeLimit += file.bytes.size();
    }
    const bool hiveBaseValid = baseBlockProblem(hive).empty() && hive.size() >= BaseBlockSize;
    const std::vector<Log> logs = classify(
        files, hiveBaseValid ? hive.substr(0, SectorSize) : std::string_view{}, hive.size());
    const Chain chain = chooseChain(logs, hive, hiveBaseValid);
    if (!chain.entries.empty()) {
        return replayChain(hiveName, chain, logs, bytes, logNotes(logs));
    }
    return replayOldFormat(hiveName, hive, hiveBaseValid, logs, sizeLimit, bytes, logNotes(logs));
}

Replay replay(std::string_view hiveName, std::string_view hive, const std::vector<LogFile>& logs) {
    if (!isDirty(hive)) {
        return {};
    }
    std::string bytes(hive);
    Replay result = replayInPlace(hiveName, bytes, logs);
    if (result.outcome == Replay::Outcome::Applied) {
        result.hive = std::move(bytes);
    }
    return result;
}

// The logs beside `hivePath`, read whole; those that cannot be read are named in
// `unreadable`. The logs view `contents`.
std::vector<LogFile> readLogsBeside(const std::string& hivePath, std::vector<std::string>& contents,
                                    std::vector<std::string>& unreadable) {
    std::vector<LogFile> logs;
    const std::vector<std::string> paths = findLogs(hivePath);
    contents.reserve(paths.size());
    for (const std::string& path : paths) {
        const std::string name = fromPath(toPath(path).filename());
        std::string bytes;
        if (!readFile(path, bytes)) {
            unreadable.push_back(name + ": cannot be read");
            continue;
        }
        contents.push_back(std::move(bytes));
        logs.push_back({name, contents.back()});
    }
    return logs;
}

template <class Hive> Replay replayBesideAs(const std::string& hivePath, Hive& hive) {
    if (!isDirty(hive)) {
        return {};
    }
    std::vector<std::string> contents, unreadable;
    const std::vector<LogFile> logs = readLogsBeside(hivePath, contents, unreadable);
    Replay result;
    if constexpr (std::is_same_v<Hive, std::string>) {
        result = replayInPlace(hivePath, hive, logs);
    } else {
        result = replay(hivePath, hive, logs);
    }
    if (!unreadable.empty()) {
        result.notice.message += " (" + joined(unreadable, "; ") + ")";
    }
    return result;
}

Replay replayBeside(const std::string& hivePath, std::string_view hive) {
    return replayBesideAs(hivePath, hive);
}

Replay replayBesideInPlace(const std::string& hivePath, std::string& hive) {
    return replayBesideAs(hivePath, hive);
}

} // namespace tolmark::registry::hivelog
