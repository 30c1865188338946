#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "registry/HiveData.h"
#include "registry/HiveRegistry.h"
#include "registry/MemoryRegistry.h"
#include "registry/RegfBuilder.h"

namespace tolmark::registry {
namespace {

using testing::damageLines;

using testing::hivePath;
using testing::readManifest;
using testing::walkAll;

std::unique_ptr<HiveRegistry> openHive(const std::string& path) {
    std::string openedError;
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path, &openedError);
    EXPECT_TRUE(opened) << openedError;
    return opened;
}

// Opens a backslash path below the root; NullHandle when some key does not open.
Handle openBelowRoot(Registry& hive, std::string_view path, Status* failure = nullptr) {
    Handle key = NullHandle;
    const Status status = hive.openKey(HiveRegistry::RootHandle, path, KEY_READ, key);
    if (failure) {
        *failure = status;
    }
    return status == ERROR_SUCCESS ? key : NullHandle;
}

using testing::subkeyNames;

struct Value {
    std::string name;
    std::uint32_t type;
    std::string data;
};

std::map<std::string, Value> valuesOf(Registry& hive, Handle key) {
    std::map<std::string, Value> values;
    Value v;
    for (std::uint32_t i = 0; hive.enumValue(key, i, v.name, v.type, v.data) == ERROR_SUCCESS;
         ++i) {
        values[v.name] = v;
    }
    return values;
}

TEST(HiveRegistry, EnumeratesInStoredOrderAndEndsWithNoMoreItems) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    std::uint32_t count = 0;
    ASSERT_EQ(hive->queryInfoKey(HiveRegistry::RootHandle, count), ERROR_SUCCESS);
    const std::vector<std::string> names = subkeyNames(*hive, HiveRegistry::RootHandle);
    EXPECT_EQ(names.size(), count);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "big-data-test");
    EXPECT_EQ(names[1], "character-encoding-test");
    std::string name;
    EXPECT_EQ(hive->enumKey(HiveRegistry::RootHandle, count, name, 254), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(hive->enumKey(HiveRegistry::RootHandle, count + 7, name, 254), ERROR_NO_MORE_ITEMS);

    // 512 subkeys in the order the file keeps them (upper-case order, mixed case).
    const Handle subkeys = openBelowRoot(*hive, "subkey-test");
    ASSERT_NE(subkeys, NullHandle);
    const std::vector<std::string> many = subkeyNames(*hive, subkeys);
    ASSERT_EQ(many.size(), 512u);
    EXPECT_EQ(many[0], "Key0");
    EXPECT_EQ(many[1], "key1");
    EXPECT_EQ(many[2], "Key10");
    std::uint32_t type = 0;
    std::string data;
    EXPECT_EQ(hive->enumValue(subkeys, 0, name, type, data), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(hive->closeKey(subkeys), ERROR_SUCCESS);
    EXPECT_EQ(hive->openHandleCount(), 0u);
}

TEST(HiveRegistry, InvalidHandlesAnswerSixOnEveryCall) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    const Handle open = openBelowRoot(*hive, "data-test");
    ASSERT_NE(open, NullHandle);
    std::string name, data;
    std::uint32_t count = 0, type = 0;
    Handle result = NullHandle;
    // Used just before it is closed: the last handle the hive looked up.
    Handle closed = openBelowRoot(*hive, "data-test");
    ASSERT_EQ(hive->queryInfoKey(closed, count), ERROR_SUCCESS);
    ASSERT_EQ(hive->closeKey(closed), ERROR_SUCCESS);
    for (const Handle bad : {NullHandle, closed, open + 1, HKEY_CURRENT_USER, HKEY_DYN_DATA}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hive->queryInfoKey(bad, count), ERROR_INVALID_HANDLE);
        EXPECT_EQ(hive->enumKey(bad, 0, name, 254), ERROR_INVALID_HANDLE);
        EXPECT_EQ(hive->openKey(bad, "data-test", KEY_READ, result), ERROR_INVALID_HANDLE);
        EXPECT_EQ(hive->enumValue(bad, 0, name, type, data), ERROR_INVALID_HANDLE);
        if (!isPredefinedRoot(bad)) {
            EXPECT_EQ(hive->closeKey(bad), ERROR_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(hive->closeKey(HiveRegistry::RootHandle), ERROR_SUCCESS);
    EXPECT_EQ(hive->queryInfoKey(HiveRegistry::RootHandle, count), ERROR_SUCCESS);
    EXPECT_EQ(hive->closeKey(open), ERROR_SUCCESS);
    EXPECT_EQ(hive->closeKey(open), ERROR_INVALID_HANDLE);
}

TEST(HiveRegistry, NameLongerThanBufferAnswersMoreDataCountingUtf16Units) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    std::string name;
    // "character-encoding-test" is 23 units.
    EXPECT_EQ(hive->enumKey(HiveRegistry::RootHandle, 1, name, 22), ERROR_MORE_DATA);
    EXPECT_EQ(hive->enumKey(HiveRegistry::RootHandle, 1, name, 23), ERROR_SUCCESS);
    EXPECT_EQ(name, "character-encoding-test");

    const Handle encoding = openBelowRoot(*hive, "character-encoding-test");
    ASSERT_NE(encoding, NullHandle);
    // Index 1 is U+10410: four UTF-8 bytes, but two UTF-16 units.
    EXPECT_EQ(hive->enumKey(encoding, 1, name, 1), ERROR_MORE_DATA);
    ASSERT_EQ(hive->enumKey(encoding, 1, name, 2), ERROR_SUCCESS);
    EXPECT_EQ(name, "\xF0\x90\x90\x90");
    // Index 0 is "äöü": six UTF-8 bytes, three units.
    ASSERT_EQ(hive->enumKey(encoding, 0, name, 3), ERROR_SUCCESS);
    EXPECT_EQ(name, "\xC3\xA4\xC3\xB6\xC3\xBC");
    hive->closeKey(encoding);
}

TEST(HiveRegistry, OpensByNameIgnoringCaseAndByPath) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    for (const char* name : {"data-test", "DATA-TEST", "Data-Test", "character-encoding-test\\ÄÖÜ",
                             "subkey-test\\KEY511", "subkey-test\\key511"}) {
        SCOPED_TRACE(name);
        Status status = 0;
        const Handle key = openBelowRoot(*hive, name, &status);
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(hive->closeKey(key), ERROR_SUCCESS);
    }
    for (const char* name :
         {"no-such-key", "data-test\\no-such-key", "data-tes", "subkey-test\\Key512"}) {
        SCOPED_TRACE(name);
        Status status = 0;
        openBelowRoot(*hive, name, &status);
        EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    }
    // An empty name opens the key itself again.
    Handle again = NullHandle;
    ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "", KEY_READ, again), ERROR_SUCCESS);
    EXPECT_EQ(subkeyNames(*hive, again), subkeyNames(*hive, HiveRegistry::RootHandle));
    hive->closeKey(again);
    EXPECT_EQ(hive->openHandleCount(), 0u);
}

TEST(HiveRegistry, StringDataBecomesUtf8KeepingItsNulsOtherTypesStayRaw) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    const Handle key = openBelowRoot(*hive, "data-test");
    ASSERT_NE(key, NullHandle);
    const auto values = valuesOf(*hive, key);
    hive->closeKey(key);
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::uint32_t type;
        std::string data;
    } cases[] = {
        {"reg-sz", REG_SZ, "sz-test\0"s},
        {"reg-expand-sz", REG_EXPAND_SZ, "sz-test\0"s},
        {"reg-multi-sz", REG_MULTI_SZ, "multi-sz-test\0line2\0\0"s},
        {"dword", REG_DWORD, "\x2a\0\0\0"s},
        {"dword-big-endian", REG_DWORD_BIG_ENDIAN, "\x2a\0\0\0"s},
        {"qword", REG_QWORD, std::string(8, '\xff')},
        {"binary", REG_BINARY, "\x01\x02\x03\x04\x05"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(values.count(c.name));
        EXPECT_EQ(values.at(c.name).type, c.type);
        EXPECT_EQ(values.at(c.name).data, c.data);
    }
    // Large values come back whole: 16426 bytes of UTF-16 are 8213 characters.
    ASSERT_TRUE(values.count("reg-multi-sz-big"));
    EXPECT_EQ(values.at("reg-multi-sz-big").data.size(), 16426u / 2);
    EXPECT_TRUE(values.at("reg-multi-sz-big").data.starts_with("0123456789"));
}

TEST(HiveRegistry, BigDataValuesComeBackWhole) {
    const std::string path = hivePath("testhive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    const Handle key = openBelowRoot(*hive, "big-data-test");
    ASSERT_NE(key, NullHandle);
    const auto values = valuesOf(*hive, key);
    hive->closeKey(key);
    EXPECT_EQ(values.at("A").data.size(), 16343u);
    EXPECT_EQ(values.at("B").data.size(), 16344u);
    EXPECT_EQ(values.at("C").data.size(), 16345u);
    EXPECT_EQ(values.at("C").type, REG_BINARY);
}

// Names that are not plain ASCII, from hives made by different writers.
TEST(HiveRegistry, NonAsciiNamesComeBackAsUtf8) {
    using namespace std::string_literals;
    const struct {
        const char* file;
        std::string parent; // below the root
        std::string name;
        bool isValue;
    } cases[] = {
        // Latin-1 "compressed" name 0x9F is U+009F; its UTF-16 twin is U+0178.
        {"CompHive", "", "\xC2\x9F", false},
        {"CompHive", "", "\xC5\xB8", false},
        {"PairHive", "", "\xF0\x90\x90\x80", false}, // U+10400, a surrogate pair
        {"TwoOwnersHive", "", "Новый раздел #1", false},
        {"special", "", "abcd_äöüß", false},
        {"special", "", "weird™", false},
        {"special", "", "zero\0key"s, false}, // an embedded NUL stays
        {"special", "zero\0key"s, "zero\0val"s, true},
        {"special", "weird™", "symbols $£₤₧€", true},
        {"UNICODE_TESTS", "", "UNICODE_JUMBLE_{H~░ô«}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (" " + c.name));
        const std::string path = hivePath(c.file);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        auto hive = openHive(path);
        ASSERT_TRUE(hive);
        Handle parent = HiveRegistry::RootHandle;
        if (!c.parent.empty()) {
            parent = openBelowRoot(*hive, c.parent);
            ASSERT_NE(parent, NullHandle);
        }
        bool found = false;
        if (c.isValue) {
            found = valuesOf(*hive, parent).count(c.name) > 0;
        } else {
            const auto names = subkeyNames(*hive, parent);
            found = std::find(names.begin(), names.end(), c.name) != names.end();
            Handle key = NullHandle;
            EXPECT_EQ(hive->openKey(parent, c.name, KEY_READ, key), ERROR_SUCCESS);
            hive->closeKey(key);
        }
        EXPECT_TRUE(found);
        hive->closeKey(parent);
    }
}

// A value name stored as Latin-1 bytes ("compressed"): 0xF0 must come back as "ð".
TEST(HiveRegistry, CompressedValueNamesAreLatin1) {
    const std::string path = hivePath("plaso-NTUSER.DAT");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    std::vector<std::pair<Handle, std::uint32_t>> stack{{HiveRegistry::RootHandle, 0}};
    std::string name, data, found;
    std::uint32_t type = 0;
    while (!stack.empty() && found.empty()) {
        auto& [key, next] = stack.back();
        for (std::uint32_t i = 0;
             next == 0 && hive->enumValue(key, i, name, type, data) == ERROR_SUCCESS; ++i) {
            if (name.find("Ni\xC3\xB0urhal") != std::string::npos) {
                found = name;
            }
        }
        Handle child = NullHandle;
        if (hive->enumKey(key, next++, name, 254) != ERROR_SUCCESS) {
            hive->closeKey(key);
            stack.pop_back();
        } else if (hive->openKey(key, name, KEY_READ, child) == ERROR_SUCCESS) {
            stack.push_back({child, 0});
        }
    }
    EXPECT_TRUE(found.ends_with("\\My Documents\\Ni\xC3\xB0urhal\\bcwipe3.exe")) << found;
}

TEST(HiveRegistry, CaseInsensitiveOpenFoldsNonAsciiLetters) {
    const std::string path = hivePath("TwoOwnersHive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    Status status = 0;
    hive->closeKey(openBelowRoot(*hive, "НОВЫЙ РАЗДЕЛ #2", &status));
    EXPECT_EQ(status, ERROR_SUCCESS);
}

TEST(HiveRegistry, RefusedFilesGetOneMessageNamingTheFileAndWhy) {
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"GarbageHive", "bad checksum"},
        {"NotAHive", "not a registry hive"},
        {"USER.DAT", "Windows 9x registry file (CREG)"},
    };
    int seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = hivePath(c.file);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        ++seen;
        std::string openedError;
        std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path, &openedError);
        EXPECT_FALSE(opened);
        EXPECT_TRUE(openedError.starts_with(path + ": ")) << openedError;
        EXPECT_NE(openedError.find(c.why), std::string::npos) << openedError;
        EXPECT_EQ(openedError.find('\n'), std::string::npos);
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found";
    }
}

// A hive with pages that are no hive bins is read from its sound bins, and the
// damage says where the rest lay.
TEST(HiveRegistry, BadBinsLoseOnlyWhatLayInThem) {
    const std::string path = hivePath("corrupted_system_hive");
    REQUIRE_SHARED_FILE(path);
    auto hive = openHive(path);
    ASSERT_TRUE(hive);
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.keys, 1687);
    EXPECT_EQ(counts.values, 5625);
    ASSERT_FALSE(damageLines(*hive).empty());
    EXPECT_NE(damageLines(*hive).front().find(path +
                                              ": 2387968 bytes in 30 places are no valid hive "
                                              "bin (the first at offset 0x1a000)"),
              std::string::npos)
        << damageLines(*hive).front();
}

TEST(HiveRegistry, MissingAndUnreadableFilesAreNamed) {
    std::string missingError;
    std::unique_ptr<HiveRegistry> missing =
        HiveRegistry::open("/nonexistent/NTUSER.DAT", &missingError);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missingError, "/nonexistent/NTUSER.DAT: cannot open: No such file or directory");
    std::string folderError;
    std::unique_ptr<HiveRegistry> folder = HiveRegistry::open("/tmp", &folderError);
    EXPECT_FALSE(folder);
    EXPECT_TRUE(folderError.starts_with("/tmp: ")) << folderError;
}

// A damaged subkey list loses only what is damaged: the key itself opens with its
// values, and the damage is described naming the file and the key.
TEST(HiveRegistry, DamagedSubkeyListsLoseOnlyTheDamagedPart) {
    // TruncatedHive: the file ends before its header says; the one subkey's list lies
    // beyond the end.
    const std::string truncated = hivePath("TruncatedHive");
    REQUIRE_SHARED_FILE(truncated);
    auto hive = openHive(truncated);
    EXPECT_EQ(subkeyNames(*hive, HiveRegistry::RootHandle),
              std::vector<std::string>{"key_with_many_subkeys"});
    const Handle key = openBelowRoot(*hive, "key_with_many_subkeys");
    ASSERT_NE(key, NullHandle);
    EXPECT_TRUE(subkeyNames(*hive, key).empty());
    hive->closeKey(key);
    ASSERT_EQ(damageLines(*hive).size(), 2u);
    EXPECT_TRUE(damageLines(*hive)[0].starts_with(truncated + ": truncated hive (its header says "))
        << damageLines(*hive)[0];
    EXPECT_TRUE(damageLines(*hive)[1].starts_with(truncated + ": key key_with_many_subkeys: its "
                                                              "subkey list at 0x"))
        << damageLines(*hive)[1];

    // corrupt_sub_key_list.hiv: one entry of the root's 100 is not a key.
    const std::string corrupt = hivePath("corrupt_sub_key_list.hiv");
    REQUIRE_SHARED_FILE(corrupt);
    auto broken = openHive(corrupt);
    std::uint32_t count = 0;
    EXPECT_EQ(broken->queryInfoKey(HiveRegistry::RootHandle, count), ERROR_SUCCESS);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(broken->rootName(), "TestKey");
    const auto counts = walkAll(*broken, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.keys, 100);
    EXPECT_EQ(counts.values, 99);
    EXPECT_EQ(counts.unopenable, 0);
    EXPECT_EQ(damageLines(*broken),
              std::vector<std::string>{
                  corrupt + ": the root key: 1 subkey listed there not a key: left out"});
}

TEST(HiveRegistry, DirtyFlagFollowsTheHeaderSequenceNumbers) {
    int seen = 0;
    for (const auto& row : readManifest()) {
        if (!row.opens || !row.file.starts_with("hives/")) {
            continue;
        }
        SCOPED_TRACE(row.file);
        auto hive = openHive((testing::sharedData() / row.file).string());
        ASSERT_TRUE(hive);
        EXPECT_EQ(hive->dirty(), row.dirty);
        ++seen;
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found";
    }
}

// Every hive hivex opens walks to exactly the key and value counts of the manifest
// (which counts the root key), and the walk leaves no handle open.
TEST(HiveRegistry, FullWalkCountsMatchTheManifest) {
    int seen = 0;
    for (const auto& row : readManifest()) {
        if (!row.opens || !row.file.starts_with("hives/") || row.keys < 0) {
            continue;
        }
        SCOPED_TRACE(row.file);
        auto hive = openHive((testing::sharedData() / row.file).string());
        ASSERT_TRUE(hive);
        const auto counts = walkAll(*hive, HiveRegistry::RootHandle);
        EXPECT_EQ(counts.keys, row.keys);
        EXPECT_EQ(counts.values, row.values);
        EXPECT_EQ(counts.maxNameStatus, 0u);
        EXPECT_EQ(hive->openHandleCount(), 0u);
        EXPECT_EQ(damageLines(*hive).empty(), !row.damaged);
        ++seen;
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found";
    }
}

// What identifies a key: its time, subkey names and values.
std::string fingerprint(Registry& hive, Handle key) {
    KeyInfo info;
    std::string out =
        std::to_string(hive.queryKeyInfo(key, info)) + " " + std::to_string(info.lastWriteTime);
    for (const std::string& name : subkeyNames(hive, key)) {
        out += "|" + name;
    }
    for (const std::string& value : testing::valueTexts(hive, key)) {
        out += "|" + value;
    }
    return out;
}

std::string swapAsciiCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return name;
}

// Checks every key below `key`: each subkey opened by its name, as enumerated and with
// its ASCII letters' case swapped, is the first subkey whose name folds alike.
void checkOpensByName(HiveRegistry& hive, Handle key, int& checked) {
    const std::vector<std::string> names = subkeyNames(hive, key);
    std::vector<std::u16string> folds;
    for (const std::string& name : names) {
        folds.push_back(caseFoldKey(name));
    }
    std::string scratch;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const std::string& asked : {names[i], swapAsciiCase(names[i])}) {
            SCOPED_TRACE(asked);
            const std::u16string fold = caseFoldKey(asked);
            const auto first = static_cast<std::uint32_t>(
                std::find(folds.begin(), folds.end(), fold) - folds.begin());
            // The key opened next to the one just enumerated is found by its name alone.
            const auto other = std::find_if(names.begin(), names.end(),
                                            [&](const std::string& n) { return n != asked; });
            if (first == names.size() || other == names.end()) {
                continue;
            }
            Handle expected = NullHandle, found = NullHandle;
            ASSERT_EQ(hive.enumKey(key, first, scratch, UINT32_MAX), ERROR_SUCCESS);
            const Status expectedStatus = hive.openKey(key, scratch, KEY_READ, expected);
            ASSERT_EQ(hive.enumKey(key, static_cast<std::uint32_t>(other - names.begin()), scratch,
                                   UINT32_MAX),
                      ERROR_SUCCESS);
            ASSERT_EQ(hive.openKey(key, asked, KEY_READ, found), expectedStatus);
            if (expectedStatus == ERROR_SUCCESS) {
                EXPECT_EQ(fingerprint(hive, found), fingerprint(hive, expected));
                hive.closeKey(found);
                hive.closeKey(expected);
            }
            ++checked;
        }
    }
    for (const std::string& name : names) {
        Handle child = NullHandle;
        if (hive.openKey(key, name, KEY_READ, child) == ERROR_SUCCESS) {
            checkOpensByName(hive, child, checked);
            hive.closeKey(child);
        }
    }
}

// Opening a subkey by name finds the first subkey whose name is the same up to case:
// over names in Latin-1 and UTF-16, with surrogate pairs, lone surrogates, an odd byte,
// and letters outside ASCII that fold onto one another.
TEST(HiveRegistry, OpeningByNameFindsTheFirstSubkeyOfTheSameNameUpToCase) {
    using testing::RegfBuilder;
    RegfBuilder b;
    for (const auto& [name, latin1] : std::vector<std::pair<std::string, bool>>{
             {"\xB5", true},                                            // U+00B5, folds to U+039C
             {RegfBuilder::utf16(u"\u039C"), false},                    // U+039C
             {"\xFF", true},                                            // U+00FF, folds to U+0178
             {RegfBuilder::utf16(u"\u0178"), false},                    // U+0178
             {RegfBuilder::utf16(std::u16string{0xD800, u'x'}), false}, // a lone surrogate
             {RegfBuilder::utf16(u"\uFFFDx"), false},                   // what it decodes to
             {RegfBuilder::utf16(u"\U00010400"), false},                // a pair
             {std::string("o\0d", 3), false},                           // an odd trailing byte
             {RegfBuilder::utf16(u"ab"), false},
             {"ABC", true},
             {RegfBuilder::utf16(u"abc"), false},
             {"abc", true},
         }) {
        const int key = b.addKey(RegfBuilder::Root, name, latin1);
        b.addString(key, "key", std::to_string(key)); // tells the keys apart
    }
    std::string craftedError;
    std::unique_ptr<HiveRegistry> crafted = HiveRegistry::open("crafted", b.build(), &craftedError);
    ASSERT_TRUE(crafted) << craftedError;
    int checked = 0;
    checkOpensByName(*crafted, HiveRegistry::RootHandle, checked);
    EXPECT_GE(checked, 20);
    for (const char* name :
         {"CompHive", "PairHive", "TwoOwnersHive", "special", "UNICODE_TESTS", "testhive",
          "transactions_NTUSER.DAT", "ntuser_software_partial", "plaso-NTUSER.DAT"}) {
        SCOPED_TRACE(name);
        const std::string path = hivePath(name);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        auto hive = openHive(path);
        ASSERT_TRUE(hive);
        checkOpensByName(*hive, HiveRegistry::RootHandle, checked);
        EXPECT_EQ(hive->openHandleCount(), 0u);
    }
}

} // namespace
} // namespace tolmark::registry
