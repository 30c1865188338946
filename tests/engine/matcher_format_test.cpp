#include <string>

#include <gtest/gtest.h>

#include "engine/FormatValue.h"
#include "engine/HitTree.h"
#include "engine/Scan.h"
#include "engine/TextMatcher.h"
#include "registry/Registry.h"

using namespace tolmark::engine;
using namespace tolmark::registry;

struct MatchCase {
    const char* needle;
    const char* text;
    bool matchCase;
    bool wholeWord;
    bool expected;
};

class MatcherTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatcherTable, FirstOccurrenceCaseAndWholeWord) {
    const MatchCase& c = GetParam();
    TextMatcher matcher(c.needle, c.matchCase, c.wholeWord);
    EXPECT_EQ(matcher.matches(c.text), c.expected)
        << "needle '" << c.needle << "' in '" << c.text << "'";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, MatcherTable,
    ::testing::Values(
        MatchCase{"run", "Run", false, true, true},
        MatchCase{"run", "RunOnce", false, true, false},
        MatchCase{"run", "RunOnce", false, false, true},
        MatchCase{"run", "\"C:\\run.exe\"", false, true, true}, // backslash before, period after
        MatchCase{"run", "runs run", false, true, false},       // only the first occurrence counts
        MatchCase{"run", "Run", true, false, false},
        MatchCase{"Run", "Run", true, true, true},
        MatchCase{"run", "run", true, true, true},
        MatchCase{"a b", "a b", false, true, true},
        MatchCase{"x", "'x'", false, true, true},
        MatchCase{"x", "\"x\"", false, true, true},
        MatchCase{"x", ".x.", false, true, true},
        MatchCase{"x", "\\x\\", false, true, true},
        MatchCase{"x", ",x", false, true, false},
        MatchCase{"x", "x-", false, true, false},
        MatchCase{"x", "_x", false, true, false},
        MatchCase{"x", "/x", false, true, false},
        MatchCase{"x", "(x)", false, true, false},
        MatchCase{" run", "run", false, false, false}, // spaces of the search text count
        MatchCase{" run", "a run", false, false, true},
        MatchCase{"1F", "&H1F (31)", false, false, true},
        MatchCase{"31", "&H1F (31)", false, false, true},
        MatchCase{"31", "&H1F (31)", false, true, false}, // '(' is not a delimiter
        MatchCase{"привет", "Ключ ПРИВЕТ мир", false, true, true},
        MatchCase{"привет", "Ключ ПРИВЕТ мир", true, false, false},
        MatchCase{"ÄPFEL", "grüne äpfel", false, true, true},
        MatchCase{"σοφία", "ΣΟΦΊΑ", false, false, true},
        // Deseret: a case pair outside the BMP. Windows upper-cases UTF-16 code units,
        // and surrogates have no case, so the pair does not fold together.
        MatchCase{"𐐨", "x𐐀y", false, false, false},
        MatchCase{"𐐀", "x𐐨y", false, false, false},
        MatchCase{"𐐀", "x𐐀y", false, false, true},
        MatchCase{"a𐐨", "xA𐐨y", false, false, true},
        MatchCase{"abc", "ab", false, false, false},
        MatchCase{"é.", "café.", false, true, false}, // 'f' before the occurrence
        MatchCase{"z", "é z", false, true, true},
        // Non-ASCII characters whose upper case is an ASCII letter.
        MatchCase{"strong", "\u017Ftrong", false, true, true},   // long s
        MatchCase{"his", "th\u0131s", false, false, true},      // dotless i
        MatchCase{"his", "th\u0131s", true, false, false},
        MatchCase{"abc", "x\u017Fy abc", false, true, true},
        // A text may hold fewer bytes than a search text it matches.
        MatchCase{"\u017Ftrong", "STRONG", false, true, true},
        MatchCase{"\u017F", "s", false, false, true},
        MatchCase{"\u017Ftrong", "strong", true, false, false}));
// clang-format on

TEST(Matcher, ReportsTheMatchedBytesForMultiByteFolding) {
    TextMatcher matcher("ǅ", false, false); // title case folds like the upper case
    std::size_t length = 0;
    EXPECT_EQ(matcher.find("aǄb", length), 1u);
    EXPECT_EQ(length, 2u);
}

struct FormatCase {
    std::uint32_t type;
    std::string data;
    std::string text;
    int image;
};

TEST(FormatValueData, TableOfTypes) {
    using namespace std::string_literals;
    const FormatCase cases[] = {
        {REG_SZ, "x\0"s, "\"x\"", 4},
        {REG_SZ, "\0"s, "\"\"", 4},
        {REG_SZ, ""s, "\"\"", 4},
        {REG_SZ, "abc"s, "\"abc\"", 4}, // no terminating NUL: nothing is lost
        {REG_SZ, "x"s, "\"x\"", 4},
        {REG_SZ, "a\0b\0"s, "\"a\0b\""s, 4},
        {REG_EXPAND_SZ, "%SystemRoot%\\x\0"s, "\"%SystemRoot%\\x\"", 4},
        {REG_BINARY, "\x01\x0A\xFF"s, "01 0A FF ", 5},
        {REG_BINARY, "\x01\x02\x03\x04\x05\x06\x07\x08"s, "01 02 03 04 05 06 07 08 ", 5},
        {REG_BINARY, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A"s, "01 02 03 04 05 06 07 08 ...", 5},
        {REG_BINARY, ""s, "", 5},
        {REG_DWORD, "\x1F\0\0\0"s, "&H1F (31)", 5},
        {REG_DWORD, "\xFF\xFF\xFF\xFF"s, "&HFFFFFFFF (4294967295)", 5},
        {REG_DWORD, "\0\0\0\x80"s, "&H80000000 (2147483648)", 5},
        {REG_DWORD, "\0\0\0\0"s, "&H0 (0)", 5},
        {REG_DWORD, "\x1F"s, "&H1F (31)", 5}, // missing bytes read as 0
        {REG_DWORD, "\x00\x01"s, "&H100 (256)", 5},
        {REG_DWORD, ""s, "&H0 (0)", 5},
        {REG_MULTI_SZ, "a\0b\0\0"s, "a b  ", 4},
        {REG_FULL_RESOURCE_DESCRIPTOR, "\x01\x02"s, "REG_FULL_RESOURCE_DESCRIPTOR", 4},
        {REG_QWORD, "\x01\x02"s, "\x01\x02"s, 5},
        {REG_NONE, "raw"s, "raw", 5},
        {0xFFFF0012u, "zz"s, "zz", 5},
    };
    std::string text;
    for (const FormatCase& c : cases) {
        const int image = formatValueData(c.type, c.data, text);
        EXPECT_EQ(text, c.text) << "type " << c.type;
        EXPECT_EQ(image, c.image) << "type " << c.type;
    }
}

TEST(FormatElapsed, HoursMinutesSecondsWithOneDecimal) {
    EXPECT_EQ(formatElapsed(0), "00:00:00.0");
    EXPECT_EQ(formatElapsed(3600000 + 120000 + 5400), "01:02:05.4");
    EXPECT_EQ(formatElapsed(59940), "00:00:59.9");
    EXPECT_EQ(formatElapsed(61049), "00:01:01.0");
}

TEST(HitTree, FullPathsJoinTextsWithBackslashes) {
    HitTree tree;
    const auto root = tree.add("1K", "HKEY_CURRENT_USER", ImageRoot, -1, true);
    const auto sw = tree.add("2K", "Software", ImagePathKey, root, true);
    tree.add("3K", "Name=\"Joe\"", ImageTextValue, sw, false);
    EXPECT_EQ(tree.fullPath(0), "HKEY_CURRENT_USER");
    EXPECT_EQ(tree.fullPath(2), "HKEY_CURRENT_USER\\Software\\Name=\"Joe\"");
    EXPECT_EQ(tree.selected(), 2);
    EXPECT_EQ(tree.find("2K"), 1);
    EXPECT_EQ(tree.find("9K"), -1);
}

// A value's data comes back exactly as it was given, whether the tree found it again in
// the display text or stored it; a copy of the tree holds its own bytes.
TEST(HitTree, ValuesGiveBackTheirDataAndNamesExactly) {
    using namespace std::string_literals;
    struct Case {
        std::string name, text;
        std::uint32_t type;
        std::string data;
    };
    const Case cases[] = {
        {"s", "s=\"abc\"", 1, "abc\0"s},                 // the usual string: one NUL
        {"s", "s=\"abc\"", 1, "abc"},                    // no NUL
        {"s", "s=\"abc\"", 1, "abc\0\0"s},               // two NULs
        {"e", "e=\"\"", 2, "\0"s},                       // empty, its NUL alone
        {"", "{default}=\"x\"", 1, "x\0"s},              // the default value
        {"   ", "{default}=\"x\"", 1, "x\0"s},           // a blank name
        {"a=b", "a=b=\"x\" (at 0)", 1, "x\0"s},          // text beyond the data
        {"m", "m=a b ", 7, "a\0b\0\0"s},                 // a list: NULs shown as spaces
        {"r", "r=\x01\x00\xff"s, 0x1F, "\x01\x00\xff"s}, // raw bytes shown as they are
        {"b", "b=01 02 ", 3, "\x01\x02"s},
        {"q", "q=\"", 1, "\"\0"s}, // a text that is one quote
    };
    HitTree tree;
    const auto root = tree.add("1K", "HKEY_CURRENT_USER", ImageRoot, -1, true, 0x01D0000000000001);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        tree.addValue(std::to_string(i + 2) + "K", c.text, ImageTextValue, root, c.type, c.name,
                      c.data);
    }
    const HitTree copy = tree;
    for (const HitTree* t : {static_cast<const HitTree*>(&tree), &copy}) {
        EXPECT_EQ((*t)[0].lastWriteTime, 0x01D0000000000001u);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.text);
            const TreeNode& node = (*t)[i + 1];
            EXPECT_EQ(node.key, std::to_string(i + 2) + "K");
            EXPECT_EQ(node.text, c.text);
            EXPECT_EQ(node.data, c.data);
            EXPECT_EQ(node.valueType, c.type);
            EXPECT_EQ(node.parent, 0);
            EXPECT_EQ(t->valueName(i + 1), c.name);
        }
    }
    EXPECT_EQ(tree.valueData(5), "\"x\"");
}

// A streaming tree holds the path to the node made last and nothing else: the nodes
// the walk has left are gone, their bytes given back for the next ones.
TEST(HitTree, AStreamingTreeHoldsOnlyTheOpenPath) {
    HitTree tree(HitTree::Keep::Open);
    std::int32_t n = 0;
    auto add = [&](std::int32_t parent, const std::string& text) {
        ++n;
        return tree.add(std::to_string(n) + "K", text, ImagePathKey, parent, true);
    };
    const auto root = add(-1, "HKEY_LOCAL_MACHINE");
    const std::string big(100000, 'k'); // more than one of the arena's blocks
    std::size_t heldAfterFirst = 0;
    for (int round = 0; round < 1000; ++round) {
        const auto a = add(root, "A" + std::to_string(round));
        const auto b = add(a, big);
        tree.addValue(std::to_string(++n) + "K", "v=\"x\"", ImageTextValue, b, 1, "v",
                      std::string("x\0", 2));
        EXPECT_TRUE(tree.holds(static_cast<std::size_t>(root)));
        EXPECT_TRUE(tree.holds(static_cast<std::size_t>(b)));
        EXPECT_EQ(tree.fullPath(tree.selected()),
                  "HKEY_LOCAL_MACHINE\\A" + std::to_string(round) + "\\" + big + "\\v=\"x\"");
        EXPECT_EQ(tree[static_cast<std::size_t>(tree.selected())].data, std::string("x\0", 2));
        if (round > 0) {
            EXPECT_FALSE(tree.holds(static_cast<std::size_t>(a) - 3)); // the last round's key
            EXPECT_EQ(tree.find(std::to_string(a - 2) + "K"), -1);
        } else {
            heldAfterFirst = tree.heapBytes();
        }
    }
    EXPECT_EQ(tree.size(), 3001u);
    EXPECT_EQ(tree.find(std::to_string(n - 1) + "K"), n - 2);
    EXPECT_LE(tree.heapBytes(), heldAfterFirst);
}

// The block-wise search against a plain one, on texts of every length around the
// block sizes, with the needle planted at every position, in mixed case.
TEST(Matcher, BlockSearchAgreesWithAPlainSearch) {
    auto naive = [](const std::string& text, const std::string& needle) -> std::size_t {
        auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
            std::size_t j = 0;
            while (j < needle.size() && upper(text[i + j]) == upper(needle[j])) {
                ++j;
            }
            if (j == needle.size()) {
                return i;
            }
        }
        return std::string::npos;
    };
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const std::string alphabet = "abAB.\\ \"xyzXYZ@`{[";
    for (const std::string needle :
         {"a", "Ab", "aBa", "x.y", "ZZZZZZZZZZ", "@`", "b\\A\"", "abababababababababab"}) {
        TextMatcher matcher(needle, false, false);
        for (std::size_t length = 0; length < 70; ++length) {
            for (int trial = 0; trial < 20; ++trial) {
                std::string text;
                for (std::size_t i = 0; i < length; ++i) {
                    text.push_back(alphabet[(next() >> 16) % alphabet.size()]);
                }
                if (trial % 2 == 1 && length >= needle.size()) {
                    const std::size_t at = (next() >> 16) % (length - needle.size() + 1);
                    for (std::size_t j = 0; j < needle.size(); ++j) {
                        const char c = needle[j];
                        text[at + j] = (next() & 0x10000) && c >= 'a' && c <= 'z'
                                           ? static_cast<char>(c - 32)
                                           : c;
                    }
                }
                std::size_t matched = 0;
                ASSERT_EQ(matcher.find(text, matched), naive(text, needle))
                    << "needle '" << needle << "' text '" << text << "'";
                ASSERT_EQ(matcher.matches(text), naive(text, needle) != std::string::npos);
            }
        }
    }
}
