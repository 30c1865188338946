// Deleted keys and values: what the hive reader recovers, reached through the registry
// interface, against what an independent reader recovers from the data set's hives, and
// against hives written and then pruned by hivex, whose deletions are known.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hivex.h>
#include <openssl/evp.h>

#include "HiveCheck.h"
#include "HiveData.h"
#include "RegfBuilder.h"
#include "registry/HiveRecovery.h"
#include "registry/HiveRegistry.h"
#include "registry/MountRegistry.h"
#include "registry/Sources.h"
#include "registry/Text.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

using testing::hivePath;
using testing::sharedData;

struct FoundKey {
    std::string path; // below the root; for a partial one, below the group
    std::string name;
    std::string lastWrite;
    bool complete = false;
};

// In microseconds as the listing gives them: the FILETIME divided by ten in double
// precision and rounded to the nearest.
std::string isoTime(std::uint64_t filetime) {
    const auto since1601 = static_cast<std::uint64_t>(
        std::nearbyint(static_cast<double>(static_cast<long double>(filetime) / 10.0L)));
    const std::uint64_t micros = since1601 - 11644473600000000ull;
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lluZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

std::string sha16(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    char text[17];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return text;
}

struct Walked {
    std::vector<FoundKey> keys;
    long deletedValues = 0;
    long liveKeys = 0;
    long liveValues = 0;
    bool statesConsistent = true; // every record below a deleted key is deleted too
};

// Walks the whole hive through the registry interface, collecting the deleted keys.
Walked walkDeleted(HiveRegistry& hive) {
    Walked out;
    struct Level {
        Handle handle;
        std::string path;
        bool deleted;
        bool partialRoot; // the "(deleted, parent unknown)" group
        std::uint32_t next = 0;
    };
    std::vector<Level> stack{{HiveRegistry::RootHandle, "", false, false}};
    std::string name, data;
    std::uint32_t type = 0;
    auto values = [&](const Level& level) {
        for (std::uint32_t i = 0;
             hive.enumValue(level.handle, i, name, type, data) == ERROR_SUCCESS; ++i) {
            const RecordState state = hive.recordState(level.handle, i);
            if (state.kind == RecordState::Kind::Deleted) {
                ++out.deletedValues;
            } else {
                ++out.liveValues;
                out.statesConsistent = out.statesConsistent && !level.deleted;
            }
        }
    };
    values(stack.back());
    while (!stack.empty()) {
        Level& level = stack.back();
        if (hive.enumKey(level.handle, level.next++, name, 0xFFFFFFFFu) != ERROR_SUCCESS) {
            if (level.handle != HiveRegistry::RootHandle) {
                hive.closeKey(level.handle);
            }
            stack.pop_back();
            continue;
        }
        Handle child = NullHandle;
        if (hive.openKey(level.handle, name, KEY_READ, child) != ERROR_SUCCESS) {
            continue;
        }
        const RecordState state = hive.recordState(child, KeyItself);
        const bool deleted = state.kind == RecordState::Kind::Deleted;
        const bool group = deleted && !state.hasOffset;
        std::string path =
            level.partialRoot || level.path.empty() ? name : level.path + "\\" + name;
        if (group) {
            path.clear();
        }
        if (deleted && !group) {
            KeyInfo info;
            hive.queryKeyInfo(child, info);
            out.keys.push_back({path, name, isoTime(info.lastWriteTime), state.pathComplete});
        } else if (!deleted) {
            ++out.liveKeys;
            out.statesConsistent = out.statesConsistent && !level.deleted;
        }
        Level next{child, std::move(path), deleted, group && name == "(deleted, parent unknown)"};
        stack.push_back(std::move(next));
        values(stack.back());
    }
    return out;
}

std::string utf8(const RecoveredValue& value) {
    if (value.type == REG_DWORD && value.data.size() == 4) {
        return std::to_string(static_cast<unsigned char>(value.data[0]));
    }
    std::string text = utf16leToUtf8(value.data);
    text.resize(std::strlen(text.c_str()));
    return text;
}

struct Theirs {
    std::vector<std::vector<std::string>> keys, values;
};

Theirs readListing(const std::filesystem::path& file) {
    Theirs out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) {
            fields.push_back(field);
        }
        if (line.ends_with('\t')) {
            fields.emplace_back();
        }
        (fields[0] == "key" ? out.keys : out.values).push_back(fields);
    }
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Tally {
    long found = 0, theirs = 0, both = 0, onlyOurs = 0, onlyTheirs = 0;
};

void printTally(const std::string& hive, const char* what, const Tally& t) {
    std::printf("%s %s: found %ld, theirs %ld, both %ld, only ours %ld, only theirs %ld\n",
                hive.c_str(), what, t.found, t.theirs, t.both, t.onlyOurs, t.onlyTheirs);
}

// Keys by path where the independent reader knows the whole path, else by name and
// last-write time; values by name, type and data hash, each found record used once.
void compareWithListing(const std::string& hiveName, long expectKeys, long expectValues) {
    const auto listing = sharedData() / "deleted" / (hiveName + ".tsv");
    const std::string path = hivePath(hiveName);
    REQUIRE_SHARED_FILE(listing);
    REQUIRE_SHARED_FILE(path);
    std::string error;
    auto opened = HiveRegistry::open(path, &error);
    ASSERT_TRUE(opened) << error;
    HiveRegistry& hive = *opened;
    hive.includeDeleted();
    const Walked walked = walkDeleted(hive);
    const Recovery& recovery = *hive.recovery();
    EXPECT_TRUE(walked.statesConsistent);
    // Every recovered record is reached by the walk, once.
    EXPECT_EQ(walked.keys.size(), recovery.keys.size());
    EXPECT_EQ(walked.deletedValues, static_cast<long>(recovery.values.size()));

    const Theirs theirs = readListing(listing);
    ASSERT_EQ(static_cast<long>(theirs.keys.size()), expectKeys);
    ASSERT_EQ(static_cast<long>(theirs.values.size()), expectValues);

    std::multimap<std::string, std::size_t> byPath, byNameTime;
    for (std::size_t i = 0; i < walked.keys.size(); ++i) {
        const FoundKey& key = walked.keys[i];
        if (key.complete) {
            byPath.emplace(lower(key.path), i);
        }
        byNameTime.emplace(lower(key.name) + "|" + key.lastWrite, i);
    }
    std::vector<bool> used(walked.keys.size(), false);
    auto take = [&used](const std::multimap<std::string, std::size_t>& index,
                        const std::string& wanted) {
        for (auto [at, end] = index.equal_range(wanted); at != end; ++at) {
            if (!used[at->second]) {
                used[at->second] = true;
                return true;
            }
        }
        return false;
    };
    Tally keys;
    keys.found = static_cast<long>(walked.keys.size());
    keys.theirs = expectKeys;
    for (const auto& k : theirs.keys) {
        const std::size_t slash = k[2].rfind('\\');
        const std::string name = slash == std::string::npos ? k[2] : k[2].substr(slash + 1);
        if (k[1] == "path" ? take(byPath, lower(k[2]))
                           : take(byNameTime, lower(name) + "|" + k[3])) {
            ++keys.both;
        } else {
            ++keys.onlyTheirs;
            std::printf("  only theirs: key %s %s %s\n", k[1].c_str(), k[2].c_str(), k[3].c_str());
        }
    }
    keys.onlyOurs = keys.found - keys.both;
    for (std::size_t i = 0; i < walked.keys.size(); ++i) {
        if (!used[i]) {
            std::printf("  only ours: key %s %s %s\n", walked.keys[i].complete ? "path" : "partial",
                        walked.keys[i].path.c_str(), walked.keys[i].lastWrite.c_str());
        }
    }

    std::multiset<std::string> ours;
    for (const RecoveredValue& v : recovery.values) {
        ours.insert(v.name + "|" + std::to_string(v.type) + "|" +
                    (v.dataRead || !v.data.empty() ? sha16(v.data) : std::string("-")));
    }
    Tally values;
    values.found = static_cast<long>(recovery.values.size());
    values.theirs = expectValues;
    // Exact matches first; a value whose data the listing could not read matches by
    // name and type.
    std::vector<const std::vector<std::string>*> unreadable;
    for (const auto& v : theirs.values) {
        if (v[3] == "-1") {
            unreadable.push_back(&v);
        } else if (auto at = ours.find(v[1] + "|" + v[2] + "|" + v[4]); at != ours.end()) {
            ours.erase(at);
            ++values.both;
        } else {
            ++values.onlyTheirs;
            std::printf("  only theirs: value %s type %s size %s %s\n", v[1].c_str(), v[2].c_str(),
                        v[3].c_str(), v[4].c_str());
        }
    }
    for (const auto* v : unreadable) {
        const std::string prefix = (*v)[1] + "|" + (*v)[2] + "|";
        if (auto at = ours.lower_bound(prefix); at != ours.end() && at->starts_with(prefix)) {
            ours.erase(at);
            ++values.both;
        } else {
            ++values.onlyTheirs;
            std::printf("  only theirs: value %s type %s, data not read\n", (*v)[1].c_str(),
                        (*v)[2].c_str());
        }
    }
    values.onlyOurs = values.found - values.both;
    for (const std::string& left : ours) {
        std::printf("  only ours: value %s\n", left.c_str());
    }
    printTally(hiveName, "keys", keys);
    printTally(hiveName, "values", values);
    EXPECT_GE(keys.both * 100, keys.theirs * 98);
    EXPECT_GE(values.both * 100, values.theirs * 98);
    if (expectKeys == 0) {
        EXPECT_EQ(keys.found, 0);
    }
}

TEST(HiveRecovery, AgreesWithAnIndependentReaderOnSystem) {
    compareWithListing("SYSTEM_WIN_10_1709", 1768, 3034);
}
TEST(HiveRecovery, AgreesWithAnIndependentReaderOnNtuserHives) {
    compareWithListing("Win11-NTUSER.DAT", 35, 221);
    compareWithListing("NTUSER_BAGMRU.DAT", 9, 28);
    compareWithListing("win7_ntuser.dat", 0, 12);
}

// Everything a recovery holds, in a form two recoveries can be compared in.
std::string describe(const Recovery& recovery) {
    std::ostringstream out;
    for (const RecoveredKey& key : recovery.keys) {
        out << "key " << key.cell << ' ' << key.name << ' ' << key.lastWrite << ' '
            << static_cast<int>(key.parent) << ' ' << key.parentKey << ' ' << key.pathComplete;
        for (const std::uint32_t k : key.subkeys) {
            out << " k" << k;
        }
        for (const std::uint32_t v : key.values) {
            out << " v" << v;
        }
        out << '\n';
    }
    for (const RecoveredValue& value : recovery.values) {
        out << "value " << value.cell << ' ' << value.name << ' ' << value.type << ' '
            << sha16(value.data) << ' ' << value.size << ' ' << value.dataRead << ' '
            << value.dataCertain << ' ' << static_cast<int>(value.owner) << ' ' << value.ownerCell
            << '\n';
    }
    for (const auto* placed : {&recovery.keysOfLive, &recovery.valuesOfLive}) {
        const std::map<std::uint32_t, std::vector<std::uint32_t>> sorted(placed->begin(),
                                                                         placed->end());
        for (const auto& [cell, records] : sorted) {
            out << "at " << cell << ' ' << recovery.hasPlacedAt(cell);
            for (const std::uint32_t r : records) {
                out << ' ' << r;
            }
            out << '\n';
        }
    }
    for (const auto* orphans : {&recovery.orphanKeys, &recovery.orphanValues}) {
        out << "orphans";
        for (const std::uint32_t r : *orphans) {
            out << ' ' << r;
        }
        out << '\n';
    }
    return out.str();
}

// Helpers that share the work change nothing in what is recovered, however many there
// are and whenever they come; a recovery dropped before it is finished lets them go.
TEST(HiveRecovery, HelpersChangeNothingAndLeaveWhenTheWorkIsDropped) {
    const std::string path = hivePath("SYSTEM_WIN_10_1709");
    REQUIRE_SHARED_FILE(path);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 4096u);
    const auto* bins = reinterpret_cast<const std::uint8_t*>(file.data()) + 4096;
    const std::uint32_t binsSize = testing::readLe32(file, 0x28);
    const std::size_t remnant = file.size() - 4096 - binsSize;
    const std::uint32_t root = testing::readLe32(file, 0x24);
    const std::string alone = describe(recoverDeleted(bins, binsSize, remnant, root));
    ASSERT_NE(alone.find("orphans "), std::string::npos);

    std::mutex mutex;
    std::vector<std::thread> threads;
    RunElsewhere elsewhere = [&](std::function<void()> task) {
        const std::lock_guard lock(mutex);
        threads.emplace_back(std::move(task));
        return true;
    };
    for (const std::size_t helpers : {1, 3, 12}) {
        PendingRecovery pending(bins, binsSize, remnant, root, helpers, elsewhere);
        EXPECT_EQ(describe(pending.finish()), alone) << helpers << " helpers";
    }
    // Helpers that come late find the work done, or take what is left of it.
    std::vector<std::function<void()>> held;
    RunElsewhere late = [&](std::function<void()> task) {
        held.push_back(std::move(task));
        return true;
    };
    {
        PendingRecovery pending(bins, binsSize, remnant, root, 4, late);
        ASSERT_EQ(held.size(), 1u);
        std::thread first(held.front());
        EXPECT_EQ(describe(pending.finish()), alone);
        first.join();
    }
    // Dropped at once, and at moments while helpers work: no helper reads the bytes after
    // (each copy is freed as soon as its recovery is dropped).
    for (int ms = 0; ms <= 8; ++ms) {
        const std::vector<std::uint8_t> copy(bins, bins + binsSize + remnant);
        PendingRecovery dropped(copy.data(), binsSize, remnant, root, 7, elsewhere);
        std::this_thread::sleep_for(std::chrono::microseconds(500 * ms));
    }
    // Every helper leaves, done or dropped: joining them returns.
    for (;;) {
        std::thread thread;
        {
            const std::lock_guard lock(mutex);
            if (threads.empty()) {
                break;
            }
            thread = std::move(threads.back());
            threads.pop_back();
        }
        thread.join();
    }
}

// A hive written by our builder, grown and then pruned by hivex: what hivex deleted is
// known exactly, and each of it must come back at its full path.
class HivexPruned : public ::testing::Test {
protected:
    void SetUp() override {
        // hivex writes into a hive Windows made: the data set's smallest one, copied.
        const std::string minimal = hivePath("minimal");
        REQUIRE_SHARED_FILE(minimal);
        m_path = (m_folder.path() / "hive").string();
        std::filesystem::copy_file(minimal, m_path);
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        hive_h* h = hivex_open(m_path.c_str(), HIVEX_OPEN_WRITE);
        ASSERT_NE(h, nullptr);
        const hive_node_h root = hivex_root(h);
        const hive_node_h keep = hivex_node_add_child(h, root, "Keep");
        const hive_node_h software = hivex_node_add_child(h, root, "Software");
        const hive_node_h vendor = hivex_node_add_child(h, software, "Vendor");
        const hive_node_h tool = hivex_node_add_child(h, vendor, "Tool");
        const hive_node_h sub = hivex_node_add_child(h, tool, "Sub");
        ASSERT_TRUE(keep && software && vendor && tool && sub);
        const std::string path = utf16z("C:\\Tools\\hide.exe");
        const std::uint32_t count = 7;
        const std::string note = utf16z("secret");
        const std::string gone = utf16z("bye");
        const std::string stays = utf16z("here");
        hive_set_value toolValues[] = {
            {const_cast<char*>("Path"), hive_t_REG_SZ, path.size(), const_cast<char*>(path.data())},
            {const_cast<char*>("Count"), hive_t_REG_DWORD, 4,
             reinterpret_cast<char*>(const_cast<std::uint32_t*>(&count))}};
        hive_set_value subValues[] = {{const_cast<char*>("Note"), hive_t_REG_SZ, note.size(),
                                       const_cast<char*>(note.data())}};
        hive_set_value keepValues[] = {{const_cast<char*>("Stays"), hive_t_REG_SZ, stays.size(),
                                        const_cast<char*>(stays.data())},
                                       {const_cast<char*>("Gone"), hive_t_REG_SZ, gone.size(),
                                        const_cast<char*>(gone.data())}};
        ASSERT_EQ(hivex_node_set_values(h, tool, 2, toolValues, 0), 0);
        ASSERT_EQ(hivex_node_set_values(h, sub, 1, subValues, 0), 0);
        ASSERT_EQ(hivex_node_set_values(h, keep, 2, keepValues, 0), 0);
        ASSERT_EQ(hivex_commit(h, nullptr, 0), 0);
        // The deletions: a subtree of three keys, and one value of a live key.
        ASSERT_EQ(hivex_node_delete_child(h, vendor), 0);
        ASSERT_EQ(hivex_node_set_values(h, keep, 1, keepValues, 0), 0);
        ASSERT_EQ(hivex_commit(h, nullptr, 0), 0);
        hivex_close(h);
    }

    static std::string utf16z(std::string_view ascii) {
        std::string out;
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        out.append(2, '\0');
        return out;
    }

    tolmark::testing::TestFolder m_folder{"tolmark-recovery"};
    std::string m_path;
};

TEST_F(HivexPruned, EveryDeletedKeyAndValueComesBackAtItsFullPath) {
    std::string error;
    auto opened = HiveRegistry::open(m_path, &error);
    ASSERT_TRUE(opened) << error;
    HiveRegistry& hive = *opened;
    // Without asking, nothing deleted is answered.
    EXPECT_EQ(testing::subkeyNames(hive, HiveRegistry::RootHandle),
              (std::vector<std::string>{"Keep", "Software"}));
    hive.includeDeleted();
    const Walked walked = walkDeleted(hive);
    std::set<std::string> keys;
    for (const FoundKey& key : walked.keys) {
        EXPECT_TRUE(key.complete) << key.path;
        keys.insert(key.path);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"Software\\Vendor", "Software\\Vendor\\Tool",
                                           "Software\\Vendor\\Tool\\Sub"}));
    EXPECT_EQ(walked.liveKeys, 2);

    // hivex empties a key's value list before it frees the key, and rewrites all of a
    // key's values when one goes, so nothing in the file ties these values to a key any
    // more: they come back whole, as values no key claims.
    std::multiset<std::string> orphans;
    for (const std::uint32_t v : hive.recovery()->orphanValues) {
        const RecoveredValue& value = hive.recovery()->values[v];
        orphans.insert(value.name + "=" + utf8(value) + (value.dataCertain ? "" : " uncertain"));
    }
    EXPECT_EQ(orphans, (std::multiset<std::string>{"Path=C:\\Tools\\hide.exe", "Count=7",
                                                   "Note=secret", "Gone=bye", "Stays=here"}));
    Handle group = NullHandle;
    ASSERT_EQ(
        hive.openKey(HiveRegistry::RootHandle, "(deleted values, key unknown)", KEY_READ, group),
        ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(hive.queryKeyInfo(group, info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, 5u);
    EXPECT_FALSE(hive.recordState(group, 0).pathComplete);
    hive.closeKey(group);
}

// Freed the way Windows frees: the cells of a key and of its values marked free, the
// key taken out of its parent's list, a value taken out of a live key's list by its
// count; the records themselves keep their links.
TEST(HiveRecovery, TiesValuesToTheirKeysThroughTheirListsAndDoubtsReusedData) {
    testing::RegfBuilder builder;
    const int live = builder.ensurePath("Live");
    builder.addString(live, "Kept", "yes");
    builder.addString(live, "Removed", "gone now");
    const int gone = builder.ensurePath("Live\\Gone");
    // Stored in an odd number of bytes: the last one comes back too, in its own form.
    builder.addValue(gone, "Secret", REG_SZ, testing::RegfBuilder::utf16(u"hidden text") + "?",
                     true);
    builder.addString(gone, "Reused", "overwritten");
    std::string file = builder.build();
    const std::size_t base = 4096;
    auto freeCell = [&](std::uint32_t cell) {
        std::int32_t size = 0;
        std::memcpy(&size, file.data() + base + cell, 4);
        testing::RegfBuilder::patch32(file, base + cell, static_cast<std::uint32_t>(-size));
    };
    auto dataCell = [&](std::uint32_t vk) { return testing::readLe32(file, base + vk + 4 + 8); };
    // The builder leaves last-write times at 0; a deleted key needs one that can be a date,
    // not later than its parent's.
    for (const int key : {live, gone}) {
        testing::RegfBuilder::patch32(file, base + builder.keyCell(key) + 4 + 0x08, 0x01D80000);
    }
    freeCell(builder.keyCell(gone));
    freeCell(builder.listCell(live)); // the only subkey's list goes with it
    testing::RegfBuilder::patch32(file, base + builder.keyCell(live) + 4 + 0x14, 0);
    for (int i = 0; i < 2; ++i) {
        freeCell(builder.valueCell(gone, i));
    }
    freeCell(dataCell(builder.valueCell(gone, 0)));
    // "Reused": its data cell stays allocated, as if something else had taken it.
    testing::RegfBuilder::patch32(file, base + builder.keyCell(live) + 4 + 0x24, 1);
    freeCell(builder.valueCell(live, 1));
    freeCell(dataCell(builder.valueCell(live, 1)));

    std::string error;
    auto opened = HiveRegistry::open("crafted", file, &error);
    ASSERT_TRUE(opened) << error;
    HiveRegistry& hive = *opened;
    hive.includeDeleted();
    auto valuesAt = [&](std::string_view path) {
        Handle key = NullHandle;
        EXPECT_EQ(openPath(hive, HiveRegistry::RootHandle, path, key), ERROR_SUCCESS) << path;
        std::vector<std::string> out;
        std::string name, data;
        std::uint32_t type = 0;
        for (std::uint32_t i = 0; hive.enumValue(key, i, name, type, data) == ERROR_SUCCESS; ++i) {
            const RecordState state = hive.recordState(key, i);
            data.resize(std::strlen(data.c_str()));
            out.push_back(name + "=" + data +
                          (state.kind != RecordState::Kind::Deleted ? ""
                           : state.dataCertain                      ? " deleted"
                                                                    : " deleted, may be reused"));
        }
        hive.closeKey(key);
        return out;
    };
    EXPECT_EQ(valuesAt("Live"), (std::vector<std::string>{"Kept=yes", "Removed=gone now deleted"}));
    EXPECT_EQ(valuesAt("Live\\Gone"),
              (std::vector<std::string>{"Secret=hidden text\xF4\x90\x84\xBF deleted",
                                        "Reused=overwritten deleted, may be reused"}));
    Handle key = NullHandle;
    ASSERT_EQ(openPath(hive, HiveRegistry::RootHandle, "Live\\Gone", key), ERROR_SUCCESS);
    const RecordState state = hive.recordState(key, KeyItself);
    EXPECT_EQ(state.kind, RecordState::Kind::Deleted);
    EXPECT_TRUE(state.pathComplete);
    EXPECT_EQ(state.offset, base + builder.keyCell(gone));
    hive.closeKey(key);
    EXPECT_TRUE(hive.recovery()->orphanValues.empty());
}

// Every key and value below `start`, as "path" and "path\x01name\x01type\x01data", split by
// whether the registry calls them live or removed by the logs.
struct Records {
    std::set<std::string> live, byLogs;
    std::map<std::string, std::uint64_t> lastWrite; // each key's, by its path
};
Records records(Registry& registry, Handle start) {
    Records out;
    struct Level {
        Handle handle;
        std::string path;
        std::uint32_t next = 0;
    };
    std::vector<Level> stack{{start, ""}};
    std::string name, data;
    std::uint32_t type = 0;
    auto values = [&](const Level& level) {
        for (std::uint32_t i = 0;
             registry.enumValue(level.handle, i, name, type, data) == ERROR_SUCCESS; ++i) {
            const RecordState state = registry.recordState(level.handle, i);
            const std::string line = lower(level.path) + "\x01" + lower(name) + "\x01" +
                                     std::to_string(type) + "\x01" + data;
            if (state.kind == RecordState::Kind::RemovedByLogs) {
                out.byLogs.insert(line);
            } else if (state.kind == RecordState::Kind::Live) {
                out.live.insert(line);
            }
        }
    };
    values(stack.back());
    while (!stack.empty()) {
        Level& level = stack.back();
        if (registry.enumKey(level.handle, level.next++, name, 0xFFFFFFFFu) != ERROR_SUCCESS) {
            if (stack.size() > 1) {
                registry.closeKey(level.handle);
            }
            stack.pop_back();
            continue;
        }
        Handle child = NullHandle;
        if (registry.openKey(level.handle, name, KEY_READ, child) != ERROR_SUCCESS) {
            continue;
        }
        const RecordState state = registry.recordState(child, KeyItself);
        if (state.kind == RecordState::Kind::Deleted) {
            registry.closeKey(child); // recovered from freed space: not this test's concern
            continue;
        }
        const std::string path = level.path + "\\" + name;
        (state.kind == RecordState::Kind::RemovedByLogs ? out.byLogs : out.live)
            .insert(lower(path));
        KeyInfo info;
        if (registry.queryKeyInfo(child, info) == ERROR_SUCCESS) {
            out.lastWrite[lower(path)] = info.lastWriteTime;
        }
        stack.push_back({child, path});
        values(stack.back());
    }
    return out;
}

// What replaying a hive's logs removed or changed is exactly what the file as it stands
// holds beyond the replayed hive: the two walked apart, compared line by line.
TEST(HiveRecovery, WhatTheLogsRemovedIsTheFileLessItsReplay) {
    const std::string path = (sharedData() / "logs" / "transactions_NTUSER.DAT").string();
    REQUIRE_SHARED_FILE(path);
    SourceOptions asStands;
    asStands.applyLogs = false;
    OpenedRegistry before;
    std::string error;
    ASSERT_TRUE(openSources({{path, "HKEY_LOCAL_MACHINE"}}, asStands, before, &error)) << error;
    SourceOptions deleted;
    deleted.deleted = true;
    OpenedRegistry after;
    ASSERT_TRUE(openSources({{path, "HKEY_LOCAL_MACHINE"}}, deleted, after, &error)) << error;
    const Records old = records(*before.registry, HKEY_LOCAL_MACHINE);
    const Records now = records(*after.registry, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(old.byLogs.empty());
    std::set<std::string> expected;
    std::set_difference(old.live.begin(), old.live.end(), now.live.begin(), now.live.end(),
                        std::inserter(expected, expected.begin()));
    ASSERT_FALSE(expected.empty()) << "the logs of this hive change nothing";
    EXPECT_EQ(now.byLogs, expected);
    // A removed key keeps the time the file as it stands gives it.
    for (const std::string& line : now.byLogs) {
        if (line.find('\x01') == std::string::npos) {
            ASSERT_TRUE(now.lastWrite.count(line) && old.lastWrite.count(line)) << line;
            EXPECT_EQ(now.lastWrite.at(line), old.lastWrite.at(line)) << line;
        }
    }
}

} // namespace
} // namespace tolmark::registry
