// UTF-16LE and Latin-1 to UTF-8, as hive names and strings are converted: the fast
// paths for ASCII runs must give exactly what a unit-by-unit conversion gives.
#include <algorithm>
#include <array>
#include <exception>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry/Text.h"

namespace tolmark::registry {
namespace {

std::string utf16le(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST(Text, Utf16leToUtf8AcrossAsciiRunsPairsAndChunkEdges) {
    const std::u16string pair = u"\U0001F600"; // two units
    const std::u16string ascii509(509, u'a');
    const struct {
        const char* what;
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII in fours and the rest", u"abcdefg", "abcdefg"},
        {"a unit of 0x80 inside a run of four", u"ab\u0080d",
         "ab\xC2\x80"
         "d"},
        {"a NUL stays", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"two- and three-byte forms", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"a pair", u"x" + pair, "x\xF0\x9F\x98\x80"},
        {"lone surrogates, kept as their own three bytes", u"\xD800z\xDC00\xDBFF",
         "\xED\xA0\x80z\xED\xB0\x80\xED\xAF\xBF"},
        {"a pair across the 512-unit chunk edge", ascii509 + u"bc" + pair + u"d",
         std::string(509, 'a') + "bc\xF0\x9F\x98\x80"
                                 "d"},
        {"a long ASCII string", std::u16string(5000, u'q'), std::string(5000, 'q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "kept ";
        appendUtf16le(out, utf16le(c.text));
        EXPECT_EQ(out, "kept " + c.utf8);
        EXPECT_EQ(utf16leToUtf8(utf16le(c.text) + "x"), c.utf8) << "an odd byte is dropped";
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.text) << "back to the very same units";
        EXPECT_EQ(isValidUtf8(c.utf8),
                  c.text.find_first_of(u"\xD800\xDC00\xDBFF") == std::u16string::npos);
    }
}

// A string's odd last byte, for each of the 256 bytes after texts of every kind of unit:
// carried at the end in its four-byte form, which no text is, and given back exactly.
TEST(Text, AStringsOddLastByteTravelsInItsOwnFormAndComesBackExact) {
    const struct {
        std::u16string text;
        std::string utf8;
    } texts[] = {
        {u"", ""},
        {u"hit", "hit"},
        {std::u16string(u"a\0", 2), std::string("a\0", 2)},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\xDBFF", "\xED\xAF\xBF"},
    };
    for (const auto& t : texts) {
        for (unsigned b = 0; b < 256; ++b) {
            SCOPED_TRACE(t.utf8 + " and byte " + std::to_string(b));
            const std::string stored = utf16le(t.text) + static_cast<char>(b);
            std::string form;
            appendUtf8(form, OddByteBase + b);
            ASSERT_EQ(form.size(), 4u);
            EXPECT_EQ(form.substr(0, 2), "\xF4\x90");
            std::string out = "kept ";
            appendUtf16leData(out, stored);
            EXPECT_EQ(out, "kept " + t.utf8 + form);
            const std::string carried = out.substr(5);
            std::size_t pos = t.utf8.size();
            EXPECT_EQ(decodeUtf8(carried, pos), OddByteBase + b);
            EXPECT_EQ(pos, carried.size());
            EXPECT_FALSE(isValidUtf8(carried));
            EXPECT_TRUE(endsInOddByte(carried));
            EXPECT_EQ(storedUtf16leSize(carried), stored.size());
            std::string back = "kept ";
            appendStoredUtf16le(back, carried);
            EXPECT_EQ(back, "kept " + stored);
            // Even data has no such byte.
            std::string even;
            appendUtf16leData(even, utf16le(t.text));
            EXPECT_EQ(even, t.utf8);
            EXPECT_FALSE(endsInOddByte(even));
            EXPECT_EQ(storedUtf16leSize(even), 2 * t.text.size());
        }
    }
    // The last code point is a character, and the numbers past it that are no odd byte
    // stay bytes that are not UTF-8.
    std::size_t pos = 0;
    EXPECT_EQ(decodeUtf8("\xF4\x8F\xBF\xBF", pos), char32_t{0x10FFFF});
    for (const std::string_view beyond : {"\xF4\x90\x80\x80", "\xF4\x90\x88\x80"}) {
        pos = 0;
        EXPECT_EQ(decodeUtf8(beyond, pos), InvalidByteBase + 0xF4);
        EXPECT_EQ(pos, 1u);
    }
}

// One unit past ASCII at each place (or none) of strings of every length up to a few
// blocks of sixteen, where ASCII units are packed many at a time, the last ones in a
// block that overlaps those before: one whose low byte is past ASCII, and one whose low
// byte alone would pass for ASCII; and the same after a first chunk of 512 units. The
// ASCII units differ from their neighbours, so a block put in the wrong place shows.
TEST(Text, Utf16leToUtf8WithOneUnitPastAsciiAnywhere) {
    const struct {
        char16_t unit;
        const char* utf8;
    } units[] = {{u'\u0080', "\xC2\x80"}, {u'\u0141', "\xC5\x81"}};
    const auto letter = [](std::size_t i) { return static_cast<char>('a' + i % 23); };
    for (const std::size_t before : {std::size_t{0}, std::size_t{512}}) {
        for (const auto& u : units) {
            for (std::size_t length = 1; length <= 40; ++length) {
                for (std::size_t at = 0; at <= length; ++at) {
                    std::u16string text;
                    std::string expected;
                    for (std::size_t i = 0; i < before + length; ++i) {
                        if (i == before + at) {
                            text.push_back(u.unit);
                            expected += u.utf8;
                        } else {
                            text.push_back(static_cast<char16_t>(letter(i)));
                            expected.push_back(letter(i));
                        }
                    }
                    std::string out;
                    appendUtf16le(out, utf16le(text));
                    EXPECT_EQ(out, expected)
                        << "after " << before << ", length " << length << ", at " << at;
                }
            }
        }
    }
}

TEST(Text, Latin1ToUtf8) {
    const struct {
        std::string latin1;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain ASCII name, longer than eight", "plain ASCII name, longer than eight"},
        {"Ni\xF0urhal", "Ni\xC3\xB0urhal"},
        {"\x9F\xFF", "\xC2\x9F\xC3\xBF"},
        {std::string("12345678\xE9", 9), "12345678\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string out = "kept ";
        appendLatin1(out, c.latin1);
        EXPECT_EQ(out, "kept " + c.utf8) << c.latin1;
    }
    // One byte past ASCII at each place of names of every length up to a few words, where
    // a name is looked at a word at a time and its last bytes in a word that overlaps.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string latin1(length, 'a');
            latin1[at] = '\xE9';
            std::string utf8(at, 'a');
            utf8 += "\xC3\xA9" + std::string(length - at - 1, 'a');
            std::string out;
            appendLatin1(out, latin1);
            EXPECT_EQ(out, utf8) << "length " << length << ", at " << at;
        }
    }
}

// The upper case of every BMP code unit as a whole table made from a named std::locale,
// the way the mapping was once made in one go.
std::unique_ptr<std::array<char16_t, 0x10000>> wholeLocaleTable() {
    std::locale locale = std::locale::classic();
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", ""}) {
        try {
            locale = std::locale(name);
            break;
        } catch (const std::exception&) {
        }
    }
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(locale);
    auto table = std::make_unique<std::array<char16_t, 0x10000>>();
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto upper = static_cast<char32_t>(facet.toupper(static_cast<wchar_t>(c)));
        (*table)[c] = static_cast<char16_t>(upper < 0x10000 ? upper : c);
    }
    return table;
}

TEST(Text, FoldCaseMadePageByPageFromSeveralThreadsAndItsAsciiPreimagesEqualTheWholeTable) {
    // Threads start at different pages and go different ways, so pages are first
    // asked for by several threads at once; each must see the one published page.
    const auto expected = wholeLocaleTable();
    constexpr unsigned Threads = 8;
    std::vector<std::vector<char16_t>> seen(Threads, std::vector<char16_t>(0x10000));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &seen] {
            for (unsigned i = 0; i < 0x10000; ++i) {
                const unsigned c = t % 2 == 0 ? (i + t * 0x2000) & 0xFFFF : 0xFFFF - i;
                seen[t][c] = static_cast<char16_t>(foldCase(c));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (unsigned t = 0; t < Threads; ++t) {
        const auto first = std::mismatch(seen[t].begin(), seen[t].end(), expected->begin());
        ASSERT_EQ(first.first, seen[t].end())
            << "thread " << t << " differs at U+" << std::hex << (first.first - seen[t].begin());
    }
    for (char32_t ascii = 0; ascii < 0x80; ++ascii) {
        std::u32string preimages;
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if ((*expected)[c] == ascii) {
                preimages.push_back(c);
            }
        }
        EXPECT_EQ(nonAsciiFoldingOnto(ascii), preimages) << "onto " << static_cast<unsigned>(ascii);
    }
    EXPECT_TRUE(nonAsciiFoldingOnto(U'\u00C9').empty());
    EXPECT_EQ(foldCase(U'\u017F'), U'S');
    EXPECT_EQ(foldCase(U'\U0001043C'), U'\U0001043C'); // past the BMP: as it stands
}

} // namespace
} // namespace tolmark::registry
