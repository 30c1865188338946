// Hive shapes the real data set lacks, written by RegfBuilder into a temporary folder.
#include <algorithm>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "registry/HiveData.h"
#include "registry/HiveRegistry.h"
#include "registry/LogBuilder.h"
#include "registry/MountRegistry.h"
#include "registry/RegfBuilder.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

using testing::damageLines;

using testing::RegfBuilder;
using namespace std::string_view_literals;

class HiveShapes : public ::testing::Test {
protected:
    std::unique_ptr<HiveRegistry> load(const RegfBuilder& builder, bool dirty = false) {
        const auto path = m_dir / "hive";
        builder.writeTo(path, dirty);
        std::string openedError;
        std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path.string(), &openedError);
        EXPECT_TRUE(opened) << openedError;
        return opened;
    }
    std::unique_ptr<HiveRegistry> loadBytes(const std::string& bytes) {
        const auto path = m_dir / "hive";
        std::ofstream(path, std::ios::binary) << bytes;
        std::string openedError;
        std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path.string(), &openedError);
        EXPECT_TRUE(opened) << openedError;
        return opened;
    }
    std::string hivePath() const { return (m_dir / "hive").string(); }

    tolmark::testing::TestFolder m_folder{"tolmark-hive-shapes"};
    const std::filesystem::path m_dir = m_folder.path();
};

using testing::subkeyNames;

TEST_F(HiveShapes, WrittenHiveReadsBackWithNamesValuesAndDirtyFlag) {
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "Latin\xE9", true);
    b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"Wide\u00E9"));
    b.addValue(k, "", REG_SZ, RegfBuilder::utf16(u"default\0"sv));
    b.addValue(k, RegfBuilder::utf16(u"num"), REG_DWORD, std::string("\x01\x02\x03\x04", 4));
    b.addValue(k, "x", 0xFFFF0012u, "opaque bytes",
               true); // a type beyond the known ones stays as is
    auto hive = load(b, true);
    ASSERT_TRUE(hive);
    EXPECT_TRUE(hive->dirty());
    EXPECT_EQ(subkeyNames(*hive, HiveRegistry::RootHandle),
              (std::vector<std::string>{"Latiné", "Wideé"}));
    Handle key = NullHandle;
    ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "LATINÉ", KEY_READ, key), ERROR_SUCCESS);
    const struct {
        std::string name;
        std::uint32_t type;
        std::string data;
    } expected[] = {
        {"", REG_SZ, std::string("default\0", 8)},
        {"num", REG_DWORD, "\x01\x02\x03\x04"},
        {"x", 0xFFFF0012u, "opaque bytes"},
    };
    std::string name, data;
    std::uint32_t type = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(hive->enumValue(key, i, name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(name, expected[i].name);
        EXPECT_EQ(type, expected[i].type);
        EXPECT_EQ(data, expected[i].data);
    }
    EXPECT_EQ(hive->enumValue(key, 3, name, type, data), ERROR_NO_MORE_ITEMS);
    hive->closeKey(key);
}

// Names keep their exact UTF-16: a lone surrogate travels as its three-byte form, so
// keys that differ only in one are two keys, each opened by its own name.
TEST_F(HiveShapes, LoneSurrogatesInNamesStayExactAndDistinct) {
    RegfBuilder b;
    const int first = b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"Run\xD800"));
    const int second = b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"Run\xDBFF"));
    b.addKey(RegfBuilder::Root, RegfBuilder::utf16(u"\xDC00"));
    b.addValue(first, RegfBuilder::utf16(u"v\xDBFF"), REG_SZ, RegfBuilder::utf16(u"x\xDFFFy\0"sv));
    b.addString(second, "v", "second C:\\malware.exe");
    auto hive = load(b);
    ASSERT_TRUE(hive);
    EXPECT_EQ(subkeyNames(*hive, HiveRegistry::RootHandle),
              (std::vector<std::string>{"Run\xED\xA0\x80", "Run\xED\xAF\xBF", "\xED\xB0\x80"}));
    Handle key = NullHandle;
    std::string name, data;
    std::uint32_t type = 0;
    ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "Run\xED\xA0\x80", KEY_READ, key),
              ERROR_SUCCESS);
    ASSERT_EQ(hive->enumValue(key, 0, name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(name, "v\xED\xAF\xBF");
    EXPECT_EQ(data, std::string("x\xED\xBF\xBFy\0", 6));
    hive->closeKey(key);
    ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "Run\xED\xAF\xBF", KEY_READ, key),
              ERROR_SUCCESS);
    ASSERT_EQ(hive->enumValue(key, 0, name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("second C:\\malware.exe\0", 22));
    hive->closeKey(key);
    EXPECT_EQ(hive->openKey(HiveRegistry::RootHandle, "Run\xEF\xBF\xBD", KEY_READ, key),
              ERROR_FILE_NOT_FOUND)
        << "U+FFFD is a name of its own";
}

TEST_F(HiveShapes, SubkeyListLeadingBackToAnAncestorIsUnopenable) {
    RegfBuilder b;
    const int a = b.addKey(RegfBuilder::Root, "A", true);
    const int bKey = b.addKey(a, "B", true);
    b.linkChild(bKey, a);              // B lists A again: A -> B -> A -> ...
    b.linkChild(bKey, bKey);           // and itself
    b.linkChild(a, RegfBuilder::Root); // A lists the root
    auto hive = load(b);
    ASSERT_TRUE(hive);
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    // Root, A, B, then B's "A" and "B" and A's "ROOT": seen by name, not opened.
    EXPECT_EQ(counts.keys, 6);
    EXPECT_EQ(counts.unopenable, 3);
    EXPECT_EQ(hive->openHandleCount(), 0u);
    Handle key = NullHandle;
    EXPECT_EQ(hive->openKey(HiveRegistry::RootHandle, "A\\B\\A", KEY_READ, key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hive->openHandleCount(), 0u);
}

TEST_F(HiveShapes, NestingDeeperThanWindowsAllowsIsUnopenable) {
    RegfBuilder b;
    int at = RegfBuilder::Root;
    for (int depth = 1; depth <= 514; ++depth) {
        at = b.addKey(at, "k" + std::to_string(depth), true);
    }
    auto hive = load(b);
    ASSERT_TRUE(hive);
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    // The root, 512 levels that open, the 513th seen by name only.
    EXPECT_EQ(counts.keys, 1 + 513);
    EXPECT_EQ(counts.unopenable, 1);
    EXPECT_EQ(hive->openHandleCount(), 0u);
}

TEST_F(HiveShapes, TruncatedCopiesOfARealHiveAreRefusedOrWalkSafely) {
    // Cutting a hive anywhere must give a clear refusal or a walk that ends.
    RegfBuilder b;
    for (int i = 0; i < 40; ++i) {
        const int k = b.addKey(RegfBuilder::Root, "key" + std::to_string(i), true);
        b.addValue(k, "v", REG_BINARY, std::string(100, static_cast<char>(i)), true);
    }
    const std::string whole = b.build();
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{100}, std::size_t{4095},
                            std::size_t{4096}, std::size_t{4200}, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        const auto path = m_dir / "cut";
        std::ofstream(path, std::ios::binary) << whole.substr(0, cut);
        std::string openedError;
        std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path.string(), &openedError);
        if (!opened) {
            EXPECT_TRUE(openedError.starts_with(path.string() + ": ")) << openedError;
            continue;
        }
        testing::walkAll(*opened, HiveRegistry::RootHandle);
    }
}

// A damaged key without a name must not open as "" (the key itself): the walk would
// enumerate it again below itself for ever. It is tested by name only.
TEST_F(HiveShapes, AKeyWithoutANameIsUnopenableNotItsParent) {
    RegfBuilder b;
    const int a = b.addKey(RegfBuilder::Root, "A", true);
    const int nameless = b.addKey(a, "", true);
    b.addKey(nameless, "below", true);
    auto hive = load(b);
    ASSERT_TRUE(hive);
    MountRegistry composed;
    ASSERT_TRUE(
        composed.mount("HKEY_LOCAL_MACHINE\\X", {hive.get(), HiveRegistry::RootHandle, {}}));
    for (Registry* reg : std::initializer_list<Registry*>{hive.get(), &composed}) {
        const Handle top = reg == hive.get() ? HiveRegistry::RootHandle : HKEY_LOCAL_MACHINE;
        const char* path = reg == hive.get() ? "A" : "X\\A";
        Handle key = NullHandle;
        ASSERT_EQ(reg->openKey(top, path, KEY_READ, key), ERROR_SUCCESS);
        std::string name = "?";
        ASSERT_EQ(reg->enumKey(key, 0, name, MaxSubkeyNameLength), ERROR_SUCCESS);
        EXPECT_EQ(name, "");
        Handle child = NullHandle;
        EXPECT_EQ(reg->openKey(key, name, KEY_READ, child), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(reg->openEnumerated(key, 0, name, child), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(reg->closeKey(key), ERROR_SUCCESS);
    }
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.keys, 3) << "the root, A and the nameless key; nothing below it";
    EXPECT_EQ(counts.unopenable, 1);
}

// A damaged name that holds a backslash opens as the subkey it names, not as a path:
// "\\" read as a path is the key itself, and a walk through it never ended.
TEST_F(HiveShapes, ASubkeyNamedWithABackslashOpensAsItselfNotAsAPath) {
    RegfBuilder b;
    const int a = b.addKey(RegfBuilder::Root, "A", true);
    const int slash = b.addKey(a, "\\", true);
    b.addKey(slash, "below", true);
    b.addKey(a, "x\\y", true);
    auto hive = load(b);
    ASSERT_TRUE(hive);
    MountRegistry composed;
    ASSERT_TRUE(
        composed.mount("HKEY_LOCAL_MACHINE\\X", {hive.get(), HiveRegistry::RootHandle, {}}));
    EXPECT_EQ(testing::walkAll(*hive, HiveRegistry::RootHandle).keys, 5);
    const auto counts = testing::walkAll(composed, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(counts.keys, 6) << "HKEY_LOCAL_MACHINE, X, A, \\, below, x\\y";
    EXPECT_EQ(counts.unopenable, 0);
    // Opened by the index it was just enumerated under, each is the one key it is too.
    for (Registry* reg : std::initializer_list<Registry*>{hive.get(), &composed}) {
        const Handle top = reg == hive.get() ? HiveRegistry::RootHandle : HKEY_LOCAL_MACHINE;
        Handle key = NullHandle;
        ASSERT_EQ(reg->openKey(top, reg == hive.get() ? "A" : "X\\A", KEY_READ, key),
                  ERROR_SUCCESS);
        std::vector<std::uint32_t> below;
        std::string name;
        for (std::uint32_t i = 0; reg->enumKey(key, i, name, MaxSubkeyNameLength) == ERROR_SUCCESS;
             ++i) {
            Handle child = NullHandle;
            ASSERT_EQ(reg->openEnumerated(key, i, name, child), ERROR_SUCCESS) << name;
            std::uint32_t subkeys = 99;
            EXPECT_EQ(reg->queryInfoKey(child, subkeys), ERROR_SUCCESS);
            below.push_back(subkeys);
            EXPECT_EQ(reg->closeKey(child), ERROR_SUCCESS);
        }
        EXPECT_EQ(below, (std::vector<std::uint32_t>{1, 0})) << "\\ holds below; x\\y nothing";
        EXPECT_EQ(reg->closeKey(key), ERROR_SUCCESS);
    }
}

// However the lists are crafted, each key cell is walked at most once: a key is only
// walked below the key its cell names as parent, and only once from any one list.
TEST_F(HiveShapes, EachKeyCellIsWalkedOnceHoweverTheListsNameIt) {
    constexpr int Depth = 30;
    const struct {
        const char* shape;
        bool shareLists; // else: each key lists its one child twice
        long keys;       // walked, or tested by name
        long unopenable;
    } cases[] = {
        {"the same child twice at every level", false, 1 + 2 * Depth, Depth},
        {"two keys at every level sharing one subkey list", true, 4 * Depth - 1, 2 * (Depth - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        RegfBuilder b;
        int a = RegfBuilder::Root, twin = -1;
        for (int level = 1; level <= Depth; ++level) {
            const int parent = a;
            a = b.addKey(parent, "a" + std::to_string(level), true);
            if (c.shareLists) {
                const int previousTwin = twin;
                twin = b.addKey(parent, "b" + std::to_string(level), true);
                if (previousTwin >= 0) {
                    b.shareList(previousTwin, parent);
                }
            } else {
                b.linkChild(parent, a);
            }
        }
        auto hive = load(b);
        ASSERT_TRUE(hive);
        const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle, 100000);
        EXPECT_EQ(counts.keys, c.keys);
        EXPECT_EQ(counts.unopenable, c.unopenable);
        EXPECT_EQ(hive->openHandleCount(), 0u);
        // Said once per key, however often the walk passes.
        EXPECT_EQ(damageLines(*hive).size(),
                  static_cast<std::size_t>(c.unopenable / (c.shareLists ? 2 : 1)));
    }
}

TEST_F(HiveShapes, AHiveThatShrinksWhileItIsReadIsDamageNotACrash) {
    // More keys than damage lines are kept: the note of the shrink comes first all the
    // same, before the lines of what it took away.
    RegfBuilder b;
    for (int i = 0; i < 400; ++i) {
        const int k = b.addKey(RegfBuilder::Root, "key" + std::to_string(i), true);
        b.addValue(k, "v", REG_BINARY, std::string(3000, static_cast<char>(i)), true);
    }
    auto hive = load(b);
    ASSERT_TRUE(hive);
    // Another process cuts the file under the open hive, past its key cells and into
    // the values.
    std::filesystem::resize_file(hivePath(), 16 * 4096);
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.keys, 401) << "the root's list was read before the cut";
    EXPECT_LT(counts.values, 400);
    ASSERT_GT(damageLines(*hive).size(), 200u);
    EXPECT_NE(damageLines(*hive).front().find(hivePath() + ": the file shrank"), std::string::npos)
        << damageLines(*hive).front();
}

TEST_F(HiveShapes, KeysWithManyValuesAreReadWhole) {
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "many", true);
    constexpr std::uint32_t Count = 150000;
    for (std::uint32_t i = 0; i < Count; ++i) {
        b.addValue(k, "v" + std::to_string(i), REG_DWORD, std::string(4, '\x01'), true);
    }
    auto hive = load(b);
    ASSERT_TRUE(hive);
    Handle key = NullHandle;
    ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "many", KEY_READ, key), ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(hive->queryKeyInfo(key, info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, Count);
    std::string name, data;
    std::uint32_t type = 0;
    ASSERT_EQ(hive->enumValue(key, Count - 1, name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(name, "v" + std::to_string(Count - 1));
    EXPECT_EQ(hive->enumValue(key, Count, name, type, data), ERROR_NO_MORE_ITEMS);
    hive->closeKey(key);
    EXPECT_TRUE(damageLines(*hive).empty());
}

// Value data that cannot be read whole: what can be read is given, and the damage
// names the key, the value and why. Data in big-data segments comes back whole.
TEST_F(HiveShapes, DamagedValueDataIsReadAsFarAsItGoesAndSaysWhy) {
    std::string big;
    for (int i = 0; i < 40000; ++i) {
        big.push_back(static_cast<char>('a' + i % 26));
    }
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "k", true);
    b.addValue(k, "whole", REG_BINARY, big, true);
    b.addValue(k, "inline", REG_BINARY, "abcd", true);
    b.addValue(k, "away", REG_BINARY, "far away data", true);
    b.addValue(k, "short", REG_BINARY, "sixteen bytes!!!", true);
    b.addValue(k, "segment", REG_BINARY, big, true);
    std::string file = b.build();
    auto field = [&](int value, std::size_t at) {
        return RegfBuilder::fileOffset(b.valueCell(k, value)) + at;
    };
    RegfBuilder::patch32(file, field(1, 4), 0x80000006u); // inline, "6 bytes"
    RegfBuilder::patch32(file, field(2, 8), 0x7FFFFFF0u); // data cell past the end
    RegfBuilder::patch32(file, field(3, 4), 4000);        // longer than its cell
    // The second segment of "segment": its db cell names a list whose entry 2 is bad.
    const std::size_t dbContent = RegfBuilder::fileOffset(
        static_cast<std::uint32_t>(static_cast<unsigned char>(file[field(4, 8)]) |
                                   (static_cast<unsigned char>(file[field(4, 9)]) << 8) |
                                   (static_cast<unsigned char>(file[field(4, 10)]) << 16)));
    const std::size_t segmentList = RegfBuilder::fileOffset(
        static_cast<std::uint32_t>(static_cast<unsigned char>(file[dbContent + 4]) |
                                   (static_cast<unsigned char>(file[dbContent + 5]) << 8) |
                                   (static_cast<unsigned char>(file[dbContent + 6]) << 16)));
    RegfBuilder::patch32(file, segmentList + 4, 0x7FFFFFF0u);
    const struct {
        const char* name;
        std::string data;
        const char* why; // nullptr: read whole
    } cases[] = {
        {"whole", big, nullptr},
        {"inline", "abcd",
         "its data is stored in its cell but says it is 6 bytes long; shown "
         "with what could be read"},
        {"away", "", "its data cell at 0x7ffffff0 is not there; shown without data"},
        {"short", std::string("sixteen bytes!!!\0\0\0\0", 20),
         "its data is 4000 bytes long but its cell holds 20; shown with what could be read"},
        {"segment", big.substr(0, 16344),
         "data segment 2 of 3 is not there; shown with what could be read"},
    };
    // A caller with no use for binary data is spared it, and told the same damage.
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted ? "data wanted" : "binary data not wanted");
        auto hive = loadBytes(file);
        ASSERT_TRUE(hive);
        Handle key = NullHandle;
        ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "k", KEY_READ, key), ERROR_SUCCESS);
        std::string name, data;
        std::uint32_t type = 0;
        for (std::uint32_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            ASSERT_EQ(
                hive->enumValueWithout(key, i, name, type, data, wanted ? 0 : 1u << REG_BINARY),
                ERROR_SUCCESS);
            EXPECT_EQ(name, cases[i].name);
            EXPECT_EQ(type, REG_BINARY);
            EXPECT_EQ(data, wanted ? cases[i].data : "");
            const std::string line = hivePath() + ": key k, value \"" + cases[i].name +
                                     "\": " + (cases[i].why ? cases[i].why : "");
            const auto& damage = damageLines(*hive);
            EXPECT_EQ(std::find(damage.begin(), damage.end(), line) != damage.end(),
                      cases[i].why != nullptr)
                << line;
        }
        hive->closeKey(key);
        EXPECT_EQ(damageLines(*hive).size(), 4u);
    }
}

// A value list entry that is not a value cell is left out: the values around it keep
// their order, the count says so, and the damage names the key.
TEST_F(HiveShapes, AValueListEntryThatIsNotAValueIsLeftOut) {
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "k", true);
    for (const char* name : {"first", "lost", "last"}) {
        b.addString(k, name, name);
    }
    std::string file = b.build();
    // The value list holds the three value cells' offsets; the second now points nowhere.
    const std::size_t list = RegfBuilder::fileOffset(static_cast<std::uint32_t>(
        static_cast<unsigned char>(file[RegfBuilder::fileOffset(b.keyCell(k)) + 0x28]) |
        (static_cast<unsigned char>(file[RegfBuilder::fileOffset(b.keyCell(k)) + 0x29]) << 8)));
    RegfBuilder::patch32(file, list + 4, 0x7FFFFFF0u);
    for (const bool countFirst : {false, true}) {
        SCOPED_TRACE(countFirst ? "counted before the walk" : "found by the walk");
        auto hive = loadBytes(file);
        ASSERT_TRUE(hive);
        Handle key = NullHandle;
        ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, "k", KEY_READ, key), ERROR_SUCCESS);
        if (countFirst) {
            KeyInfo info;
            ASSERT_EQ(hive->queryKeyInfo(key, info), ERROR_SUCCESS);
            EXPECT_EQ(info.values, 2u);
        }
        EXPECT_EQ(testing::valueTexts(*hive, key),
                  (std::vector<std::string>{"first=first", "last=last"}));
        EXPECT_EQ(damageLines(*hive),
                  std::vector<std::string>{
                      hivePath() + ": key k: 1 of its 3 values could not be read: left out"});
        hive->closeKey(key);
    }
}

// A crafted value list can name one value cell, or one large cell of data, over and
// over. The repeat in a list is left out, and data longer than a few hundred bytes is
// read for the one value of the one key that read it first, so the work stays within
// the size of the file. Short data named twice is read for both.
TEST_F(HiveShapes, ValuesAndDataNamedTwiceAreReadOnce) {
    std::string big(40000, 'b');
    for (std::size_t i = 0; i < big.size(); i += 7) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    const std::string middle(1000, 'm');
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "k", true);
    const int k2 = b.addKey(RegfBuilder::Root, "k2", true);
    for (const char* name : {"a", "e"}) {
        b.addValue(k, name, REG_BINARY, big, true);
    }
    b.addValue(k, "b", REG_BINARY, middle, true);
    b.addValue(k, "c", REG_BINARY, "short data", true);
    b.addValue(k, "d", REG_BINARY, std::string(1000, 'd'), true);
    b.addValue(k, "f", REG_BINARY, "f value", true);
    b.addValue(k2, "x", REG_BINARY, "x value", true);
    b.addValue(k2, "y", REG_BINARY, std::string(1000, 'y'), true);
    std::string file = b.build();
    auto read32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(file[at + i]);
        }
        return v;
    };
    auto vkField = [&](int key, int value, std::size_t at) {
        return RegfBuilder::fileOffset(b.valueCell(key, value)) + at;
    };
    auto valueList = [&](int key) {
        return RegfBuilder::fileOffset(read32(RegfBuilder::fileOffset(b.keyCell(key)) + 0x28));
    };
    const std::uint32_t middleCell = read32(vkField(k, 2, 8));
    // "f" becomes "a" again; "d" takes the data cell of "b"; "e" the segment list of "a".
    RegfBuilder::patch32(file, valueList(k) + 4 * 5, b.valueCell(k, 0));
    RegfBuilder::patch32(file, vkField(k, 4, 8), middleCell);
    const std::uint32_t aList = read32(RegfBuilder::fileOffset(read32(vkField(k, 0, 8))) + 4);
    RegfBuilder::patch32(file, RegfBuilder::fileOffset(read32(vkField(k, 1, 8))) + 4, aList);
    // k2 lists "c" (short data, read for both keys) and "b" (its data belongs to k).
    RegfBuilder::patch32(file, valueList(k2), b.valueCell(k, 3));
    RegfBuilder::patch32(file, valueList(k2) + 4, b.valueCell(k, 2));
    auto hive = loadBytes(file);
    ASSERT_TRUE(hive);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", middleCell);
    const std::string another = std::string("its data cell at ") + hex +
                                " is the data of another value; shown without data";
    const struct {
        const char* key;
        std::vector<std::string> values;
    } cases[] = {
        {"k", {"a", "e", "b", "c", "d"}},
        {"k2", {"c", "b"}},
    };
    const std::map<std::string, std::string> data = {
        {"k\\a", big},          {"k\\e", ""}, {"k\\b", middle},
        {"k\\c", "short data"}, {"k\\d", ""}, {"k2\\c", "short data"},
        {"k2\\b", ""},
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first walk" : "read again");
        for (const auto& c : cases) {
            Handle key = NullHandle;
            ASSERT_EQ(hive->openKey(HiveRegistry::RootHandle, c.key, KEY_READ, key), ERROR_SUCCESS);
            KeyInfo info;
            ASSERT_EQ(hive->queryKeyInfo(key, info), ERROR_SUCCESS);
            EXPECT_EQ(info.values, c.values.size()) << c.key;
            std::string name, value;
            std::uint32_t type = 0;
            std::uint32_t i = 0;
            for (; hive->enumValue(key, i, name, type, value) == ERROR_SUCCESS; ++i) {
                ASSERT_LT(i, c.values.size()) << c.key;
                EXPECT_EQ(name, c.values[i]) << c.key;
                EXPECT_EQ(value, data.at(std::string(c.key) + "\\" + name)) << c.key << name;
            }
            EXPECT_EQ(i, c.values.size()) << c.key;
            hive->closeKey(key);
        }
    }
    const std::string prefix = hivePath() + ": key ";
    EXPECT_EQ(damageLines(*hive),
              (std::vector<std::string>{
                  prefix + "k: its value list names 1 value a second time: the repeat left out",
                  prefix + "k, value \"e\": its list of data segments is that of another "
                           "value; shown without data",
                  prefix + "k, value \"d\": " + another,
                  prefix + "k2, value \"b\": " + another,
              }));
}

std::uint32_t read32(const std::string& file, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(file[at + i]);
    }
    return v;
}

// A list named again (by an index, or by other keys) is read once: crafted lists could
// otherwise make the walk read it once for every naming, far beyond the file's size.
// A long list shared by keys is read for the one key it belongs to, and the sharing
// is said once.
TEST_F(HiveShapes, ListsNamedAgainAreReadOnce) {
    constexpr int Entries = 40, Namings = 30;
    constexpr std::size_t NkSubkeyList = 0x1C, NkValueCount = 0x24, NkValueList = 0x28;
    const struct {
        const char* shape;
        std::string (*make)();
        long keys, values;
        const char* says; // in exactly one damage line
    } cases[] = {
        {"an index naming one list again and again",
         [] {
             RegfBuilder b;
             const int k = b.addKey(RegfBuilder::Root, "k", true);
             for (int i = 0; i < Entries; ++i) {
                 b.addKey(k, "c" + std::to_string(i), true);
             }
             // The data cell of a value becomes an ri index naming k's list each time.
             const int holder = b.addKey(RegfBuilder::Root, "holder", true);
             b.addValue(holder, "v", REG_BINARY, std::string(4 + 4 * 500, '\0'), true);
             std::string file = b.build();
             const std::uint32_t index =
                 read32(file, RegfBuilder::fileOffset(b.valueCell(holder, 0)) + 8);
             file.replace(RegfBuilder::fileOffset(index), 4, std::string("ri\xF4\x01", 4));
             for (int i = 0; i < 500; ++i) {
                 RegfBuilder::patch32(file, RegfBuilder::fileOffset(index) + 4 + 4 * i,
                                      b.listCell(k));
             }
             RegfBuilder::patch32(file, RegfBuilder::fileOffset(b.keyCell(k)) + NkSubkeyList,
                                  index);
             return file;
         },
         1 + 1 + Entries + 1, 1, "names 499 lists again: each read once"},
        {"keys sharing one subkey list, listed before its own key",
         [] {
             RegfBuilder b;
             std::vector<int> sharers;
             for (int i = 0; i < Namings; ++i) {
                 sharers.push_back(b.addKey(RegfBuilder::Root, "s" + std::to_string(i), true));
             }
             const int owner = b.addKey(RegfBuilder::Root, "owner", true);
             for (int i = 0; i < Entries; ++i) {
                 b.addKey(owner, "c" + std::to_string(i), true);
             }
             for (int sharer : sharers) {
                 b.shareList(sharer, owner);
             }
             return b.build();
         },
         1 + Namings + 1 + Entries, 0,
         "is that of another key: left out here and for every other key naming it"},
        {"keys sharing one value list",
         [] {
             RegfBuilder b;
             const int owner = b.addKey(RegfBuilder::Root, "owner", true);
             for (int i = 0; i < Entries; ++i) {
                 b.addString(owner, "v" + std::to_string(i), "data");
             }
             std::vector<int> sharers;
             for (int i = 0; i < Namings; ++i) {
                 sharers.push_back(b.addKey(RegfBuilder::Root, "s" + std::to_string(i), true));
             }
             std::string file = b.build();
             const std::size_t ownerNk = RegfBuilder::fileOffset(b.keyCell(owner));
             for (int sharer : sharers) {
                 const std::size_t nk = RegfBuilder::fileOffset(b.keyCell(sharer));
                 RegfBuilder::patch32(file, nk + NkValueCount, Entries);
                 RegfBuilder::patch32(file, nk + NkValueList, read32(file, ownerNk + NkValueList));
             }
             return file;
         },
         1 + 1 + Namings, Entries,
         "is that of another key: left out here and for every other key naming it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        auto hive = loadBytes(c.make());
        ASSERT_TRUE(hive);
        const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle, 100000);
        EXPECT_EQ(counts.keys, c.keys);
        EXPECT_EQ(counts.values, c.values);
        const auto& damage = damageLines(*hive);
        EXPECT_EQ(std::count_if(damage.begin(), damage.end(),
                                [&](const std::string& line) {
                                    return line.find(c.says) != std::string::npos;
                                }),
                  1)
            << (damage.empty() ? std::string("no damage") : damage.front());
    }
}

// Pages where no valid hive bin lies are damage: the sound bins are still read.
TEST_F(HiveShapes, ABadBinLosesOnlyWhatLayInIt) {
    RegfBuilder b;
    for (int i = 0; i < 50; ++i) {
        b.addString(b.addKey(RegfBuilder::Root, "key" + std::to_string(i), true), "v", "x");
    }
    std::string file = b.build();
    const std::uint32_t bins = read32(file, 0x28);
    file.append(4096, '\0'); // a page without a bin's signature
    testing::setBaseField(file, 0x28, bins + 4096);
    auto hive = loadBytes(file);
    ASSERT_TRUE(hive);
    const auto counts = testing::walkAll(*hive, HiveRegistry::RootHandle);
    EXPECT_EQ(counts.keys, 51);
    EXPECT_EQ(counts.values, 50);
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%x", 4096 + bins);
    ASSERT_EQ(damageLines(*hive).size(), 1u);
    EXPECT_EQ(damageLines(*hive).front(),
              hivePath() + ": 4096 bytes in 1 place are no valid hive bin (the first at offset " +
                  offset + "): keys and values that lay there are missing");
}

} // namespace
} // namespace tolmark::registry
