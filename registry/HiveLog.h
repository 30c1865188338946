// Transaction logs of a registry hive: whether a hive is dirty, which logs lie
// beside it, and replaying them into a private copy of the hive.
//
// Windows writes a hive's changes to its logs before it writes the hive, so a hive
// copied from a running system is often behind its logs. Two log formats exist:
// Windows 8.1 and later append log entries ("HvLE", each a set of whole pages with
// two Marvin32 hashes and a sequence number) to NAME.LOG1 and NAME.LOG2; older
// systems keep one snapshot of 512-byte dirty sectors ("DIRT" and a bitmap) in
// NAME.LOG, NAME.LOG1 or NAME.LOG2. Replay never writes a file: it works on bytes
// the caller has read or mapped, into a copy of the hive or into the caller's own
// buffer of it.
//
// Entries are taken by sequence number, starting from the hive's own, whatever the
// logs are called and in whatever order they are given; entries older than the
// hive are skipped; the first gap or damaged entry ends the replay. The result's
// base block is made consistent (sequence numbers equal, size, checksum), so the
// replayed hive passes the same checks a clean one does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Notice.h"

namespace tolmark::registry::hivelog {

// Size of a hive's base block, the header before its first hive bin.
inline constexpr std::size_t BaseBlockSize = 4096;

// The XOR-32 checksum of a base block's first 508 bytes (`block` has at least 512).
std::uint32_t baseBlockChecksum(std::string_view block);

// Marvin32 of `data` with `seed`, both 32-bit halves of the state (low half first).
std::uint64_t marvin32(std::string_view data, std::uint64_t seed);
// The seed the log entries' hashes use.
inline constexpr std::uint64_t LogEntrySeed = 0x82EF4D887A4E55C5ull;

// True when `hive` starts with a regf base block whose checksum is wrong or whose
// two sequence numbers differ: changes may be in its logs and not in it.
bool isDirty(std::string_view hive);

// The transaction logs that lie beside the hive file `hivePath`: NAME.LOG,
// NAME.LOG1 and NAME.LOG2, names compared without regard to case. Sorted by name.
std::vector<std::string> findLogs(const std::string& hivePath);

// Reads a whole file into `bytes` with one read, not through a mapping: the private
// copy a replay works in costs no more than reading the file. False when it cannot.
bool readFile(const std::string& path, std::string& bytes);

struct LogFile {
    std::string name;       // how messages name it (usually the file name)
    std::string_view bytes; // its whole content
};

struct Replay {
    enum class Outcome {
        Clean,      // the hive is not dirty; nothing was read
        NoLogs,     // dirty, and no log was given or found
        NotApplied, // dirty, but no log holds anything to apply (message says why)
        Applied,    // the hive was replayed
    };
    Outcome outcome = Outcome::Clean;
    std::string hive;        // the replayed bytes, from the copying calls only
    std::size_t applied = 0; // log entries (or, for the older format, sectors) applied
    // One line naming the hive: what was done (a Note) or why not (a Warning); none,
    // with an empty message, when the hive is clean.
    Notice notice;
};

// Bytes a replay writes into in place: a hive's own, changed where its logs say and
// grown as they require.
class HiveBuffer {
public:
    virtual ~HiveBuffer() = default;
    virtual char* data() = 0;
    virtual std::size_t size() const = 0;
    // Holds at least `size` bytes from now on, those added zero. What data() gave
    // before may then be gone.
    virtual void grow(std::size_t size) = 0;
};

// Replays `logs` into a copy of `hive`, handed back in Replay::hive when Applied.
// `hiveName` names the hive in the message.
Replay replay(std::string_view hiveName, std::string_view hive, const std::vector<LogFile>& logs);
// The same into `hive` itself, which may grow; it is left as it was unless the
// outcome is Applied. Saves the copy when the caller owns the bytes.
Replay replayInPlace(std::string_view hiveName, std::string& hive,
                     const std::vector<LogFile>& logs);
Replay replayInPlace(std::string_view hiveName, HiveBuffer& hive, const std::vector<LogFile>& logs);

// The same with the logs found beside the hive file `hivePath` (read here, read-only),
// `hive` being that file's bytes. A log that cannot be read is named in the message.
Replay replayBeside(const std::string& hivePath, std::string_view hive);
Replay replayBesideInPlace(const std::string& hivePath, std::string& hive);

} // namespace tolmark::registry::hivelog
