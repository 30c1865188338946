// Transaction log replay: the three real dirty hives with their logs, and small
// crafted hives and logs for each rule replay follows.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "registry/HiveCheck.h"
#include "registry/HiveData.h"
#include "registry/HiveLog.h"
#include "registry/HiveRegistry.h"
#include "registry/LogBuilder.h"
#include "registry/RegfBuilder.h"
#include "support/HivexWalk.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

using testing::damageLines;

namespace fs = std::filesystem;
using hivelog::Replay;
using testing::LogEntrySpec;
using testing::LogPage;
using testing::RegfBuilder;
using testing::Tamper;

using tolmark::testing::TestFolder;

TEST(HiveLogMarvin32, KnownVectors) {
    constexpr std::uint64_t seed = 0x004FB61A001BDBCCull;
    EXPECT_EQ(hivelog::marvin32("", seed), 0x30ED35C100CD3C7Dull);
    EXPECT_EQ(hivelog::marvin32("\xAF", seed), 0x48E73FC77D75DDC1ull);
}

TEST(HiveLogFind, LogsBesideTheHiveMatchWithoutRegardToCase) {
    const TestFolder dir("tolmark-hivelog-find");
    for (const char* name :
         {"transactions_NTUSER.DAT", "transactions_ntuser.dat.log1", "TRANSACTIONS_NTUSER.DAT.LOG2",
          "Transactions_Ntuser.Dat.Log", "transactions_ntuser.dat.log3",
          "transactions_ntuser.dat.log1.bak", "transactions_ntuser.dat.LOG1x", "NTUSER.DAT.LOG1"}) {
        dir.write(name, "x");
    }
    fs::create_directory(dir.path() / "transactions_NTUSER.DAT.LOG2x");
    std::vector<std::string> names;
    for (const std::string& log :
         hivelog::findLogs((dir.path() / "transactions_NTUSER.DAT").string())) {
        names.push_back(fs::path(log).filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TRANSACTIONS_NTUSER.DAT.LOG2",
                                               "Transactions_Ntuser.Dat.Log",
                                               "transactions_ntuser.dat.log1"}));
    EXPECT_TRUE(hivelog::findLogs((dir.path() / "absent" / "HIVE").string()).empty());
}

// ---------------------------------------------------------------------------------
// The real dirty hives of the data set and their logs.

// Keys and values of the hive file at `path` as hivex counts them.
std::pair<long, long> hivexCounts(const std::string& path) {
    const auto counts = tolmark::testing::hivexWalk(path.c_str(), false);
    return counts ? std::make_pair(counts->keys, counts->values) : std::make_pair(-1L, -1L);
}

struct RealHive {
    const char* name;
    std::vector<const char*> logs;
};
const RealHive realHives[] = {
    {"SYSTEM_B", {"SYSTEM_B.LOG1", "SYSTEM_B.LOG2"}},
    {"UsrClass.dat", {"UsrClass.dat.LOG1", "UsrClass.dat.LOG2"}},
    {"transactions_NTUSER.DAT", {"transactions_ntuser.dat.log1", "transactions_ntuser.dat.log2"}},
};

fs::path logsFolder() {
    return testing::sharedData() / "logs";
}

class RealLogs : public ::testing::TestWithParam<RealHive> {};

TEST_P(RealLogs, ReplayGainsKeysAndValuesAndPassesTheHiveChecks) {
    const RealHive& real = GetParam();
    const fs::path path = logsFolder() / real.name;
    REQUIRE_SHARED_FILE(path);
    const std::string bytes = testing::readBytes(path);
    ASSERT_TRUE(hivelog::isDirty(bytes));

    std::string hive = bytes;
    const Replay replayed = hivelog::replayBesideInPlace(path.string(), hive);
    ASSERT_EQ(replayed.outcome, Replay::Outcome::Applied) << replayed.notice.message;
    EXPECT_GT(replayed.applied, 0u);
    std::string expected =
        path.string() + ": " + std::to_string(replayed.applied) + " log entries applied from ";
    EXPECT_TRUE(replayed.notice.message.starts_with(expected)) << replayed.notice.message;
    EXPECT_NE(replayed.notice.message.find(real.logs[0]), std::string::npos)
        << replayed.notice.message;
    const std::string& replayedBytes = hive;
    EXPECT_EQ(testing::hiveProblem(replayedBytes), "");
    EXPECT_FALSE(hivelog::isDirty(replayedBytes));
    // The files themselves are left as they were.
    EXPECT_EQ(testing::readBytes(path), bytes);

    long manifestKeys = -1, manifestValues = -1;
    for (const testing::ManifestRow& row : testing::readManifest()) {
        if (row.file == std::string("logs/") + real.name) {
            manifestKeys = row.keys;
            manifestValues = row.values;
        }
    }
    ASSERT_GT(manifestKeys, 0) << "no manifest row for " << real.name;
    const TestFolder dir("tolmark-hivelog-real");
    const fs::path out = dir.write(real.name, replayedBytes);
    std::string openedError;
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(out.string(), &openedError);
    ASSERT_TRUE(opened) << openedError;
    EXPECT_FALSE(opened->dirty());
    const testing::WalkCounts counts = testing::walkAll(*opened, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.unopenable, 0);
    EXPECT_TRUE(damageLines(*opened).empty()) << damageLines(*opened).front();
    // hivex, an independent reader, sees the same replayed hive.
    EXPECT_EQ(hivexCounts(out.string()), std::make_pair(counts.keys, counts.values));
    EXPECT_GT(counts.keys, manifestKeys);
    EXPECT_GT(counts.values, manifestValues);
    std::cout << real.name << ": " << replayed.applied << " entries; keys " << manifestKeys
              << " -> " << counts.keys << ", values " << manifestValues << " -> " << counts.values
              << '\n';
}

// Which log holds which entries is read from the logs, not from their names or
// the order they are given in.
TEST_P(RealLogs, ResultDoesNotDependOnTheOrderOrNamesOfTheLogs) {
    const RealHive& real = GetParam();
    const fs::path path = logsFolder() / real.name;
    REQUIRE_SHARED_FILE(path);
    const std::string bytes = testing::readBytes(path);
    const std::string first = testing::readBytes(logsFolder() / real.logs[0]);
    const std::string second = testing::readBytes(logsFolder() / real.logs[1]);

    const Replay reference =
        hivelog::replay("hive", bytes, {{"a.LOG1", first}, {"a.LOG2", second}});
    ASSERT_EQ(reference.outcome, Replay::Outcome::Applied) << reference.notice.message;
    const std::vector<std::vector<hivelog::LogFile>> orders = {
        {{"a.LOG2", second}, {"a.LOG1", first}},
        {{"a.LOG1", second}, {"a.LOG2", first}},
        {{"a.LOG2", first}, {"a.LOG1", second}},
    };
    for (const auto& logs : orders) {
        const Replay other = hivelog::replay("hive", bytes, logs);
        EXPECT_EQ(other.applied, reference.applied);
        EXPECT_TRUE(other.hive == reference.hive)
            << "logs given as " << logs[0].name << ", " << logs[1].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Data, RealLogs, ::testing::ValuesIn(realHives), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// ---------------------------------------------------------------------------------
// Crafted hives: `before` is a small dirty hive of one 4 KB bin, caught in the write
// after number 7 (its sequence numbers are 8 and 7, so entry 7 on may be missing);
// `after` is the same hive with many more keys, three pages or more of one bin. The
// log entries carry `after`'s pages: entry 1 the first page, entry 2 the second,
// entry 3 the rest, so applying all three turns `before` into `after`, growing it.

RegfBuilder smallHive() {
    RegfBuilder b;
    b.addString(b.ensurePath("Software\\Vendor"), "Version", "1");
    return b;
}

std::string dirtySmallHive() {
    std::string hive = smallHive().build(false);
    testing::setBaseField(hive, 4, 8);
    testing::setBaseField(hive, 8, 7);
    return hive;
}

struct Crafted {
    std::string before = dirtySmallHive();
    std::string after;
    std::uint32_t binsSize = 0;
    std::vector<LogPage> parts[3];

    Crafted() {
        RegfBuilder b = smallHive();
        for (int i = 0; i < 120; ++i) {
            b.addString(b.ensurePath("Software\\Vendor\\Item" + std::to_string(i)), "Path",
                        "C:\\Program Files\\Vendor\\item" + std::to_string(i));
        }
        after = b.build(false);
        binsSize = static_cast<std::uint32_t>(after.size() - hivelog::BaseBlockSize);
        const std::string_view bins = std::string_view(after).substr(hivelog::BaseBlockSize);
        parts[0] = {{0, std::string(bins.substr(0, 4096))}};
        parts[1] = {{4096, std::string(bins.substr(4096, 4096))}};
        for (std::uint32_t at = 8192; at < binsSize; at += 4096) {
            parts[2].push_back({at, std::string(bins.substr(at, 4096))});
        }
    }

    LogEntrySpec entry(int part, std::uint32_t sequence, Tamper tamper = Tamper::None) const {
        return {sequence, binsSize, parts[part], tamper};
    }

    // `before` grown to `after`'s size with the pages of the given parts applied.
    std::string expected(const std::vector<int>& applied) const {
        std::string out = before;
        out.resize(after.size(), '\0');
        for (int part : applied) {
            for (const LogPage& page : parts[part]) {
                out.replace(hivelog::BaseBlockSize + page.offset, page.bytes.size(), page.bytes);
            }
        }
        return out;
    }
};

const Crafted& crafted() {
    static const Crafted c;
    return c;
}

TEST(HiveLogCrafted, TheCraftedHivesHaveTheShapeTheCasesNeed) {
    const Crafted& c = crafted();
    EXPECT_EQ(c.before.size(), 2 * 4096u);
    EXPECT_GE(c.binsSize, 3 * 4096u);
    EXPECT_EQ(testing::hiveProblem(c.after), "");
    EXPECT_TRUE(hivelog::isDirty(c.before));
    EXPECT_FALSE(hivelog::isDirty(c.after));
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<LogEntrySpec>>> logs; // name, entries
    std::vector<int> applied; // parts expected in the result, in order
    Replay::Outcome outcome;
    const char* says;                 // expected in the message
    std::uint32_t sequence = 0;       // expected in the base block when applied
    bool damageHiveBaseBlock = false; // the hive's checksum made wrong first
    bool damageLogBaseBlock = false;  // the first log's checksum made wrong
};

std::vector<Case> cases() {
    const Crafted& c = crafted();
    using O = Replay::Outcome;
    return {
        {"AllEntriesInSequence",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8), c.entry(2, 9)}}},
         {0, 1, 2},
         O::Applied,
         "H: 3 log entries applied from H.LOG1",
         9},
        {"LogsTakenBySequenceNotName",
         {{"H.LOG1", {c.entry(2, 9)}}, {"H.LOG2", {c.entry(0, 7), c.entry(1, 8)}}},
         {0, 1, 2},
         O::Applied,
         "3 log entries applied from H.LOG2, H.LOG1",
         9},
        {"StaleEntriesAreSkipped",
         {{"H.LOG1", {c.entry(2, 5), c.entry(1, 6), c.entry(0, 7), c.entry(1, 8)}}},
         {0, 1},
         O::Applied,
         "2 log entries applied from H.LOG1",
         8},
        {"OnlyStaleEntries",
         {{"H.LOG1", {{5, 4096, c.parts[0]}, {6, 4096, c.parts[0]}}}},
         {},
         O::NotApplied,
         "H.LOG1: no log entry newer than the hive"},
        {"FirstEntryMayFollowTheHiveAfterAGap",
         {{"H.LOG1", {c.entry(0, 20), c.entry(1, 21), c.entry(2, 22)}}},
         {0, 1, 2},
         O::Applied,
         "3 log entries applied",
         22},
        {"GapBetweenLogsStops",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8)}}, {"H.LOG2", {c.entry(2, 10)}}},
         {0, 1},
         O::Applied,
         "stopped at a gap: no log entry has sequence number 0x9",
         8},
        {"OutOfSequenceEntryEndsALog",
         {{"H.LOG1", {c.entry(0, 7), c.entry(2, 3), c.entry(1, 8)}}},
         {0},
         O::Applied,
         "1 log entry applied from H.LOG1",
         7},
        {"BadDataHashStops",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8, Tamper::DataByte), c.entry(2, 9)}}},
         {0},
         O::Applied,
         "damaged log entry at offset 0x",
         7},
        {"BadHeaderHashStops",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8, Tamper::Sequence), c.entry(2, 9)}}},
         {0},
         O::Applied,
         "(bad header hash)",
         7},
        {"UnknownFlagsStop",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8, Tamper::RehashFlags2), c.entry(2, 9)}}},
         {0},
         O::Applied,
         "(unknown flags 0x2)",
         7},
        {"PageOutsideTheHiveStops",
         {{"H.LOG1", {c.entry(0, 7), {8, 4096, c.parts[1]}, c.entry(2, 9)}}},
         {0},
         O::Applied,
         "(page 1 lies outside the hive)",
         7},
        {"DamagedFirstEntryAppliesNothing",
         {{"H.LOG1", {c.entry(0, 7, Tamper::DataByte)}}},
         {},
         O::NotApplied,
         "H.LOG1: damaged log entry at offset 0x200 (bad data hash)"},
        {"LogWithBadBaseBlockIsNotUsed",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8), c.entry(2, 9)}}, {"H.LOG2", {c.entry(0, 7)}}},
         {0},
         O::Applied,
         "H.LOG1: not used (bad base block checksum)",
         7,
         false,
         true},
        {"DamagedHiveBaseBlockIsTakenFromTheLog",
         {{"H.LOG1", {c.entry(0, 7), c.entry(1, 8), c.entry(2, 9)}}},
         {0, 1, 2},
         O::Applied,
         "3 log entries applied from H.LOG1",
         9,
         true},
        {"NoLogs", {}, {}, O::NoLogs, "H: the hive is dirty and no transaction log lies beside it"},
    };
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const RealHive& h, std::ostream* os) {
    *os << h.name;
}

class HiveLogRules : public ::testing::TestWithParam<Case> {};

TEST_P(HiveLogRules, ReplaysWhatTheRulesAllow) {
    const Case& t = GetParam();
    const Crafted& c = crafted();
    std::string hive = c.before;
    if (t.damageHiveBaseBlock) {
        hive[100] ^= 1;
    }
    std::vector<std::string> contents;
    for (const auto& [name, entries] : t.logs) {
        // The log's base block says which sequence number its first entry has.
        contents.push_back(testing::newFormatLog(c.before, entries.front().sequence, entries));
    }
    if (t.damageLogBaseBlock) {
        contents.front()[100] ^= 1;
    }
    std::vector<hivelog::LogFile> logs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        logs.push_back({t.logs[i].first, contents[i]});
    }

    const Replay r = hivelog::replay("H", hive, logs);
    const std::string& out = r.hive;
    // Replay in place gives the same, and leaves a hive it does not replay alone.
    std::string inPlace = hive;
    EXPECT_EQ(hivelog::replayInPlace("H", inPlace, logs).notice.message, r.notice.message);
    EXPECT_TRUE(inPlace == (t.outcome == Replay::Outcome::Applied ? out : hive));
    EXPECT_EQ(r.outcome, t.outcome) << r.notice.message;
    EXPECT_EQ(r.notice.kind,
              t.outcome == Replay::Outcome::Applied ? Notice::Kind::Note : Notice::Kind::Warning);
    EXPECT_EQ(r.notice.file, "H");
    EXPECT_NE(r.notice.message.find(t.says), std::string::npos) << r.notice.message;
    if (t.outcome != Replay::Outcome::Applied) {
        EXPECT_TRUE(r.hive.empty());
        return;
    }
    EXPECT_EQ(r.applied, t.applied.size());
    const std::string expected = c.expected(t.applied);
    ASSERT_EQ(out.size(), c.after.size());
    EXPECT_TRUE(out.substr(hivelog::BaseBlockSize) == expected.substr(hivelog::BaseBlockSize));
    EXPECT_EQ(hivelog::baseBlockChecksum(out), testing::readLe32(out, 508));
    EXPECT_EQ(testing::readLe32(out, 4), t.sequence);
    EXPECT_EQ(testing::readLe32(out, 8), t.sequence);
    EXPECT_EQ(testing::readLe32(out, 40), c.binsSize);
    EXPECT_EQ(testing::readLe32(out, 28), 0u);
    if (t.applied.size() == 3) {
        EXPECT_EQ(testing::hiveProblem(out), "");
        EXPECT_TRUE(out.substr(hivelog::BaseBlockSize) == c.after.substr(hivelog::BaseBlockSize));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HiveLogRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HiveLogCrafted, CleanHiveIsLeftAlone) {
    const Crafted& c = crafted();
    const std::string log = testing::newFormatLog(c.before, 7, {c.entry(0, 7)});
    const Replay r = hivelog::replay("H", c.after, {{"H.LOG1", log}});
    EXPECT_EQ(r.outcome, Replay::Outcome::Clean);
    EXPECT_TRUE(r.hive.empty());
    EXPECT_TRUE(r.notice.message.empty());
    EXPECT_EQ(hivelog::replay("H", "not a hive at all", {{"H.LOG1", log}}).outcome,
              Replay::Outcome::Clean);
}

// Sequence numbers count on past 0xFFFFFFFF to 0: a hive caught in the write after
// 0xFFFFFFFF takes that entry and the ones numbered 0 and 1 after it, in that order.
TEST(HiveLogCrafted, SequenceNumbersWrappingToZeroStayInOrder) {
    const Crafted& c = crafted();
    std::string hive = c.before;
    testing::setBaseField(hive, 4, 0);
    testing::setBaseField(hive, 8, 0xFFFFFFFFu);
    const std::string log = testing::newFormatLog(
        hive, 0xFFFFFFFFu, {c.entry(0, 0xFFFFFFFFu), c.entry(1, 0), c.entry(2, 1)});
    const Replay r = hivelog::replay("H", hive, {{"H.LOG1", log}});
    ASSERT_EQ(r.outcome, Replay::Outcome::Applied) << r.notice.message;
    EXPECT_EQ(r.applied, 3u) << r.notice.message;
    EXPECT_EQ(testing::readLe32(r.hive, 4), 1u);
    EXPECT_TRUE(r.hive.substr(hivelog::BaseBlockSize) == c.after.substr(hivelog::BaseBlockSize));
}

// A log is this hive's only when its base block names the same file and identifiers
// as the hive's (where both are filled in); one of another hive is named and left.
TEST(HiveLogCrafted, ALogOfAnotherHiveIsNotApplied) {
    const Crafted& c = crafted();
    std::string hive = c.before;
    testing::setBaseField(hive, 0x30, 0x00450048);  // "HE", the start of its file name
    testing::setBaseField(hive, 0x70, 0x11111111u); // its resource manager identifier
    const struct {
        const char* change;
        std::size_t field;
        std::uint32_t value;
        bool applied;
    } cases[] = {
        {"the hive's own log", 0x30, 0x00450048, true},
        {"another file name", 0x30, 0x00580059, false},
        {"another identifier", 0x70, 0x22222222u, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.change);
        std::string log =
            testing::newFormatLog(hive, 7, {c.entry(0, 7), c.entry(1, 8), c.entry(2, 9)});
        testing::setBaseField(log, t.field, t.value);
        const Replay r = hivelog::replay("H", hive, {{"H.LOG1", log}});
        EXPECT_EQ(r.outcome == Replay::Outcome::Applied, t.applied) << r.notice.message;
        EXPECT_EQ(r.notice.message.find("H.LOG1: not used (a log of another hive") !=
                      std::string::npos,
                  !t.applied)
            << r.notice.message;
    }
}

// An entry may grow the hive only as far as the hive and the logs' entries could fill:
// a log made large (or sparse) with nothing after its entry does not let it claim
// megabytes of hive bins.
TEST(HiveLogCrafted, AnEntryClaimingMoreHiveThanItsLogsHoldIsNotApplied) {
    const Crafted& c = crafted();
    std::string log = testing::newFormatLog(c.before, 7, {{7, 0x00F00000u, c.parts[0]}});
    log.resize(16u << 20, '\0');
    const Replay r = hivelog::replay("H", c.before, {{"H.LOG1", log}});
    EXPECT_EQ(r.outcome, Replay::Outcome::NotApplied) << r.notice.message;
    EXPECT_NE(r.notice.message.find(
                  "hive bins data size 0xf00000 beyond what the hive and its logs hold"),
              std::string::npos)
        << r.notice.message;
    EXPECT_TRUE(r.hive.empty());
}

// The older format: one snapshot of dirty 512-byte sectors, applied whole when the
// log's timestamp is the hive's, and not at all when a bin it touches is broken.
TEST(HiveLogCrafted, OlderFormatAppliesItsDirtySectorsWhenItsTimestampMatches) {
    const Crafted& c = crafted();
    std::string before = c.before;
    std::string after = c.after;
    testing::setBaseField(before, 12, 0x01D3C5AC);
    testing::setBaseField(after, 12, 0x01D3C5AC);
    testing::setBaseField(after, 4, 9);
    testing::setBaseField(after, 8, 9);

    const std::string log = testing::oldFormatLog(before, after);
    const Replay r = hivelog::replay("H", before, {{"H.LOG", log}});
    ASSERT_EQ(r.outcome, Replay::Outcome::Applied) << r.notice.message;
    const std::string& out = r.hive;
    EXPECT_NE(r.notice.message.find("dirty sectors applied from H.LOG"), std::string::npos)
        << r.notice.message;
    EXPECT_EQ(testing::hiveProblem(out), "");
    EXPECT_TRUE(out.substr(hivelog::BaseBlockSize) == after.substr(hivelog::BaseBlockSize));
    EXPECT_EQ(testing::readLe32(out, 4), 9u);

    std::string otherTime = log;
    testing::setBaseField(otherTime, 12, 0x01D3C5AD);
    const Replay stale = hivelog::replay("H", before, {{"H.LOG", otherTime}});
    EXPECT_EQ(stale.outcome, Replay::Outcome::NotApplied);
    EXPECT_NE(stale.notice.message.find("its timestamp differs"), std::string::npos)
        << stale.notice.message;

    // The first dirty sector is the bin header: a wrong bin signature there refuses it all.
    std::string broken = log;
    constexpr std::size_t firstSector = 1024; // after the base block and the dirty vector
    ASSERT_EQ(broken.substr(firstSector, 4), "hbin");
    broken[firstSector] = 'X';
    const Replay refused = hivelog::replay("H", before, {{"H.LOG", broken}});
    EXPECT_EQ(refused.outcome, Replay::Outcome::NotApplied);
    EXPECT_NE(refused.notice.message.find("would not be valid with its dirty sectors applied"),
              std::string::npos)
        << refused.notice.message;
}

} // namespace
} // namespace tolmark::registry
