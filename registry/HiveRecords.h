// The records a registry hive (regf) and its transaction logs are made of, one small
// reader each: the base block, a hive bin's header, a cell, a key (nk), a value (vk),
// the subkey lists (lf, lh, li, ri), big data (db) and a log entry's header (HvLE).
//
// A reader is a view of bytes that stay where they lie. The one that finds a record
// (HiveBins::key and the like) checks that the whole record lies in a used cell of a
// sound hive bin and has its signature; the accessors then read fields inside it
// without further checks. What the fields mean together (a list naming a cell twice,
// a key naming another parent) is for the reader of the hive to judge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Bytes.h"

// The cell lookup is on the walk's hottest path: it stays inlined however large its
// callers grow.
#if defined(__GNUC__)
#define TOLMARK_HOT_INLINE __attribute__((always_inline)) inline
#else
#define TOLMARK_HOT_INLINE inline
#endif

namespace tolmark::registry::records {

inline constexpr std::size_t BaseBlockSize = 4096;
inline constexpr std::size_t PageSize = 4096;
inline constexpr std::uint32_t NoCell = 0xFFFFFFFFu;

// ---- base block ----

// The first sector of a hive's (or a log's) base block: what the hive is, its sequence
// numbers, its root key and how many bytes of hive bins follow it.
class BaseBlock {
public:
    static constexpr std::size_t SectorSize = 512;
    static constexpr std::size_t PrimarySequence = 4, SecondarySequence = 8, Timestamp = 12,
                                 MajorVersion = 20, MinorVersion = 24, FileType = 28, RootCell = 36,
                                 HiveBinsSize = 40, ClusteringFactor = 44, FileName = 48,
                                 FileNameSize = 64, ResourceManagerId = 112, LogId = 128,
                                 GuidSize = 16, Checksum = 508;
    static constexpr std::uint32_t PrimaryFile = 0, NewFormatLog = 6;

    // `bytes` is the file from its start.
    explicit BaseBlock(std::string_view bytes) : m_bytes(bytes) {}

    // True when the file starts with "regf" and holds the first sector whole: the
    // fields below may be read.
    bool present() const { return m_bytes.size() >= SectorSize && m_bytes.substr(0, 4) == "regf"; }
    // The XOR-32 checksum of the first 508 bytes, as the block should store it.
    std::uint32_t computedChecksum() const;
    bool checksumValid() const { return computedChecksum() == field(Checksum); }

    std::uint32_t primarySequence() const { return field(PrimarySequence); }
    std::uint32_t secondarySequence() const { return field(SecondarySequence); }
    std::string_view timestamp() const { return m_bytes.substr(Timestamp, 8); }
    std::uint32_t majorVersion() const { return field(MajorVersion); }
    std::uint32_t minorVersion() const { return field(MinorVersion); }
    std::uint32_t fileType() const { return field(FileType); }
    std::uint32_t rootCell() const { return field(RootCell); }
    std::uint32_t hiveBinsSize() const { return field(HiveBinsSize); }
    std::uint32_t clusteringFactor() const { return field(ClusteringFactor); }
    // True when this block names another hive than `other` does: another file name or
    // another identifier, where both are filled in. Windows copies a hive's base block
    // into its logs, so the two agree for a hive's own log.
    bool namesAnotherHiveThan(const BaseBlock& other) const;

    std::string_view firstSector() const { return m_bytes.substr(0, SectorSize); }

private:
    std::uint32_t field(std::size_t at) const { return bytes::le32(m_bytes, at); }
    std::string_view m_bytes;
};

// ---- names ----

// The stored name of a key (nk) or value (vk) cell: UTF-16LE, or one byte per
// character ("compressed", Latin-1) when the cell's flag says so.
struct RawName {
    std::string_view bytes;
    bool latin1 = false;
    bool damaged = false; // the stored length ran past the cell and was cut
    std::size_t units() const { return latin1 ? bytes.size() : bytes.size() / 2; }
};

// The name whose length is stored at `lengthField` and whose bytes start at
// `nameField` of a cell's `length` bytes at `p`, cut to the cell.
inline RawName storedName(const std::uint8_t* p, std::size_t length, std::size_t lengthField,
                          std::size_t nameField, bool latin1) {
    const std::size_t stored = bytes::le16(p + lengthField);
    const std::size_t room = length - nameField;
    RawName raw;
    raw.bytes = {reinterpret_cast<const char*>(p + nameField), stored < room ? stored : room};
    raw.latin1 = latin1;
    raw.damaged = stored > room;
    return raw;
}

// ---- records inside cells ----

// A key cell (nk).
class KeyRecord {
public:
    static constexpr std::size_t Flags = 0x02, LastWriteTime = 0x04, Parent = 0x10,
                                 SubkeyCount = 0x14, SubkeyList = 0x1C, ValueCount = 0x24,
                                 ValueList = 0x28, NameLength = 0x48, Name = 0x4C;
    static constexpr std::uint16_t CompressedName = 0x0020;

    KeyRecord() = default;
    KeyRecord(const std::uint8_t* p, std::size_t length) : m_p(p), m_length(length) {}
    explicit operator bool() const { return m_p != nullptr; }
    const std::uint8_t* data() const { return m_p; }
    std::size_t length() const { return m_length; }

    std::uint64_t lastWriteTime() const { return bytes::le64(m_p + LastWriteTime); }
    std::uint32_t parent() const { return bytes::le32(m_p + Parent); }
    std::uint32_t subkeyCount() const { return bytes::le32(m_p + SubkeyCount); }
    std::uint32_t subkeyList() const { return bytes::le32(m_p + SubkeyList); }
    std::uint32_t valueCount() const { return bytes::le32(m_p + ValueCount); }
    std::uint32_t valueList() const { return bytes::le32(m_p + ValueList); }
    bool latin1Name() const { return (bytes::le16(m_p + Flags) & CompressedName) != 0; }
    RawName name() const { return storedName(m_p, m_length, NameLength, Name, latin1Name()); }
    const std::uint8_t* nameStart() const { return m_p + Name; }

private:
    const std::uint8_t* m_p = nullptr;
    std::size_t m_length = 0;
};

// A value cell (vk).
class ValueRecord {
public:
    static constexpr std::size_t NameLength = 0x02, DataLength = 0x04, Data = 0x08, Type = 0x0C,
                                 Flags = 0x10, Name = 0x14;
    static constexpr std::uint16_t CompressedName = 0x0001;
    static constexpr std::uint32_t InlineData = 0x80000000u;

    ValueRecord() = default;
    ValueRecord(const std::uint8_t* p, std::size_t length) : m_p(p), m_length(length) {}
    explicit operator bool() const { return m_p != nullptr; }

    // The data's length without the flag that says it lies in the cell itself.
    std::uint32_t dataLength() const { return bytes::le32(m_p + DataLength) & ~InlineData; }
    bool dataInline() const { return (bytes::le32(m_p + DataLength) & InlineData) != 0; }
    // The four bytes that hold inline data (or the data cell's offset).
    const std::uint8_t* dataField() const { return m_p + Data; }
    std::uint32_t dataCell() const { return bytes::le32(m_p + Data); }
    std::uint32_t type() const { return bytes::le32(m_p + Type); }
    RawName name() const {
        return storedName(m_p, m_length, NameLength, Name,
                          (bytes::le16(m_p + Flags) & CompressedName) != 0);
    }

private:
    const std::uint8_t* m_p = nullptr;
    std::size_t m_length = 0;
};

// A subkey list: lf and lh (an offset and a hash per entry), li (offsets), or an ri
// index (offsets of other lists).
class SubkeyList {
public:
    enum class Kind { NotAList, Leaves, Index };

    SubkeyList() = default;
    SubkeyList(const std::uint8_t* p, std::size_t length) : m_p(p), m_length(length) {
        if (length < 4) {
            return;
        }
        if (p[0] == 'l' && (p[1] == 'f' || p[1] == 'h')) {
            m_stride = 8;
        } else if ((p[0] == 'l' && p[1] == 'i') || (p[0] == 'r' && p[1] == 'i')) {
            m_stride = 4;
        }
    }
    // False when no cell was there to read.
    explicit operator bool() const { return m_p != nullptr && m_length >= 4; }
    Kind kind() const {
        return m_stride == 0 ? Kind::NotAList : m_p[0] == 'r' ? Kind::Index : Kind::Leaves;
    }
    // The count the list states, and how many of them its cell holds.
    std::size_t count() const { return bytes::le16(m_p + 2); }
    std::size_t room() const { return (m_length - 4) / m_stride; }
    std::size_t usable() const { return count() < room() ? count() : room(); }
    std::uint32_t entry(std::size_t i) const { return bytes::le32(m_p + 4 + m_stride * i); }

private:
    const std::uint8_t* m_p = nullptr;
    std::size_t m_length = 0;
    std::size_t m_stride = 0;
};

// A value list: the offsets of a key's value cells.
class ValueList {
public:
    ValueList() = default;
    ValueList(const std::uint8_t* p, std::size_t length) : m_p(p), m_length(length) {}
    explicit operator bool() const { return m_p != nullptr; }
    const std::uint8_t* data() const { return m_p; }
    // How many entries the cell holds.
    std::size_t room() const { return m_length / 4; }
    std::uint32_t entry(std::size_t i) const { return bytes::le32(m_p + 4 * i); }

private:
    const std::uint8_t* m_p = nullptr;
    std::size_t m_length = 0;
};

// Big data (db): data longer than one segment, kept as a list of segment cells.
class BigData {
public:
    static constexpr std::uint32_t Segment = 16344; // bytes of data in each segment
    static constexpr std::size_t MinimumSize = 8;

    // `p` holds at least MinimumSize bytes.
    static bool is(const std::uint8_t* p, std::size_t length) {
        return length >= MinimumSize && p[0] == 'd' && p[1] == 'b';
    }
    explicit BigData(const std::uint8_t* p) : m_p(p) {}
    std::size_t segments() const { return bytes::le16(m_p + 2); }
    std::uint32_t segmentList() const { return bytes::le32(m_p + 4); }

private:
    const std::uint8_t* m_p;
};

// ---- hive bins ----

// The hive bins after the base block, where every cell offset counts from: the bytes
// present, and the pages where no valid bin lies (holes), in which no cell is read.
class HiveBins {
public:
    static constexpr std::size_t HeaderSize = 0x20;

    HiveBins() = default;
    HiveBins(const std::uint8_t* data, std::size_t size)
        : m_data(data), m_size(size), m_cellEnd(size >= 8 ? size - 7 : 0) {}

    // Walks the bin headers once: each "hbin" with its own offset and a size in whole
    // pages; a page where none starts becomes a hole. Returns how many bins are sound.
    std::size_t scan();
    const std::vector<std::pair<std::size_t, std::size_t>>& holes() const { return m_holes; }
    std::size_t holeBytes() const;

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool contains(std::uint64_t offset) const { return offset < m_size; }

    // The content of the used cell at `offset` and its length; nullptr when no used
    // cell lies there whole.
    TOLMARK_HOT_INLINE const std::uint8_t* cell(std::uint32_t offset, std::size_t& length) const {
        if (offset % 4 != 0 || offset >= m_cellEnd) {
            return nullptr;
        }
        const auto size = static_cast<std::int32_t>(bytes::le32(m_data + offset));
        if (size >= -4) {
            return nullptr; // free, or too small to hold anything
        }
        const std::size_t whole = static_cast<std::size_t>(-static_cast<std::int64_t>(size));
        if (whole > m_size - offset || (m_holed && inHole(offset, whole))) {
            return nullptr;
        }
        length = whole - 4;
        return m_data + offset + 4;
    }

    TOLMARK_HOT_INLINE KeyRecord key(std::uint32_t offset) const {
        std::size_t length = 0;
        const std::uint8_t* p = typed(offset, 'n', 'k', KeyRecord::Name, length);
        return p ? KeyRecord(p, length) : KeyRecord();
    }
    TOLMARK_HOT_INLINE ValueRecord value(std::uint32_t offset) const {
        std::size_t length = 0;
        const std::uint8_t* p = typed(offset, 'v', 'k', ValueRecord::Name, length);
        return p ? ValueRecord(p, length) : ValueRecord();
    }
    SubkeyList subkeyList(std::uint32_t offset) const {
        std::size_t length = 0;
        const std::uint8_t* p = cell(offset, length);
        return p ? SubkeyList(p, length) : SubkeyList();
    }
    ValueList valueList(std::uint32_t offset) const {
        std::size_t length = 0;
        const std::uint8_t* p = cell(offset, length);
        return p ? ValueList(p, length) : ValueList();
    }

private:
    TOLMARK_HOT_INLINE const std::uint8_t* typed(std::uint32_t offset, char first, char second,
                                                 std::size_t minimum, std::size_t& length) const {
        const std::uint8_t* p = cell(offset, length);
        if (!p || length < minimum || p[0] != first || p[1] != second) {
            return nullptr;
        }
        return p;
    }
    // True when the `length` bytes at `offset` touch a hole.
    bool inHole(std::size_t offset, std::size_t length) const;

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cellEnd = 0; // cells start below this: their size and 4 bytes fit
    std::vector<std::pair<std::size_t, std::size_t>> m_holes; // (begin, end), in order
    bool m_holed = false;                                     // m_holes is not empty
};

// ---- transaction log entries ----

// The header of a new-format log entry (HvLE) and its page references, in a log's
// bytes; `at` leaves room for the header (present() says whether one starts there).
class LogEntry {
public:
    static constexpr std::size_t HeaderSize = 40;

    LogEntry(std::string_view log, std::size_t at) : m_log(log), m_at(at) {}
    bool present() const {
        return m_at <= m_log.size() && m_log.size() - m_at >= HeaderSize &&
               m_log.substr(m_at, 4) == "HvLE";
    }
    std::size_t offset() const { return m_at; }
    std::uint32_t size() const { return field(4); }
    std::uint32_t flags() const { return field(8); }
    std::uint32_t sequence() const { return field(12); }
    std::uint32_t hiveBinsSize() const { return field(16); }
    std::uint32_t pages() const { return field(20); }
    std::uint64_t dataHash() const { return bytes::le64(m_log, m_at + 24); }
    std::uint64_t headerHash() const { return bytes::le64(m_log, m_at + 32); }
    // Page `i`'s place in the hive bins and its size, from the references after the header.
    std::uint32_t pageOffset(std::size_t i) const { return field(HeaderSize + 8 * i); }
    std::uint32_t pageSize(std::size_t i) const { return field(HeaderSize + 8 * i + 4); }
    // Where the pages' bytes start in the log.
    std::size_t pageData() const { return m_at + HeaderSize + std::size_t{pages()} * 8; }
    // True when the size the header states is one an entry may have and fits the log.
    bool sizeFits() const {
        return size() >= HeaderSize && size() % BaseBlock::SectorSize == 0 &&
               size() <= m_log.size() - m_at;
    }

private:
    std::uint32_t field(std::size_t at) const { return bytes::le32(m_log, m_at + at); }
    std::string_view m_log;
    std::size_t m_at;
};

} // namespace tolmark::registry::records
