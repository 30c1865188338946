// Deleted keys and values: what the hive reader recovers, reached through the registry
// interface, against what an independent reader recovers from the data set's hives, and
// against hives written and then pruned by hivex, whose deletions are known.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hivex.h>
#include <openssl/evp.h>

#include "HiveData.h"
#include "registry/HiveRecovery.h"
#include "registry/HiveRegistry.h"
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
    auto opened = HiveRegistry::open(path);
    ASSERT_TRUE(opened.hive) << opened.error;
    HiveRegistry& hive = *opened.hive;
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

} // namespace
} // namespace tolmark::registry
