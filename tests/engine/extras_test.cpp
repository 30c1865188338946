// The examiner searches of the scan: text inside raw data, bytes, a pattern in
// place of the search text, value types and one key's subtree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DataSearch.h"
#include "engine/FileTime.h"
#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "registry/MemoryRegistry.h"
#include "support/TestRegistry.h"

using namespace tolmark::engine;
using namespace tolmark::registry;
using tolmark::testing::dword;
using tolmark::testing::sz;
using tolmark::testing::value;

namespace {

std::string utf16(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Values of every kind the searches treat differently, below HKEY_CURRENT_USER.
void buildValues(MemoryRegistry& reg) {
    using namespace std::string_literals;
    // A header ending in a NUL unit, a UTF-16LE name with its NUL at offset 4, a
    // Windows-1252 name at 28.
    value(reg, "HKEY_CURRENT_USER\\Docs", "recent", REG_BINARY,
          "\x01\x02\0\0"s + utf16(u"Report.docx") + "\0\0"s + "caf\xE9.txt\0"s);
    // UTF-16LE that starts at an odd offset.
    value(reg, "HKEY_CURRENT_USER\\Docs", "odd", REG_BINARY, "\x07"s + utf16(u"Odd Name"));
    // U+017F LATIN SMALL LETTER LONG S, whose upper case is 'S'.
    value(reg, "HKEY_CURRENT_USER\\Docs", "long", REG_BINARY, "\0\0"s + utf16(u"\u017Ftar"));
    value(reg, "HKEY_CURRENT_USER\\Docs", "none", REG_NONE, utf16(u"Hidden Thing"));
    value(reg, "HKEY_CURRENT_USER\\Docs", "title", REG_SZ, sz("Report draft"));
    value(reg, "HKEY_CURRENT_USER\\Docs", "count", REG_DWORD, dword(31));
    value(reg, "HKEY_CURRENT_USER\\Docs\\Old", "blob", REG_BINARY, utf16(u"old report"));
    value(reg, "HKEY_CURRENT_USER\\Software\\tolmark\\main", "sf1", REG_BINARY, utf16(u"report"));
}

struct ScanResult {
    std::vector<std::string> hits; // texts of the value nodes and matched keys
    ScanCounters counters;
};

ScanResult scan(Registry& reg, const std::string& text, SearchExtras extras, bool matchCase = false,
                bool wholeWord = false) {
    QuietWindow window;
    Session session;
    SearchOptions options;
    options.roots[static_cast<int>(Root::CurrentUser)] = true;
    options.matchCase = matchCase;
    options.wholeWordOnly = wholeWord;
    Scan s(reg, window, session, text, options, std::move(extras));
    EXPECT_TRUE(s.setUp());
    EXPECT_EQ(s.scanMajorKeys(), DriverResult::Finished);
    ScanResult run;
    for (std::size_t i = 0; i < s.tree().size(); ++i) {
        const TreeNode& node = s.tree()[i];
        if (node.image != ImagePathKey && node.image != ImageRoot) {
            run.hits.emplace_back(node.text);
        }
    }
    run.counters = s.counters();
    return run;
}

SearchExtras binaryText() {
    SearchExtras extras;
    extras.binaryText = true;
    return extras;
}

SearchExtras hex(std::string_view bytes) {
    SearchExtras extras;
    std::string error;
    EXPECT_TRUE(parseHexBytes(bytes, extras.hexBytes, &error)) << error;
    return extras;
}

using Hits = std::vector<std::string>;

TEST(ScanExtras, TextInsideRawDataAndBytes) {
    using namespace std::string_literals;
    MemoryRegistry reg;
    buildValues(reg);
    value(reg, "HKEY_CURRENT_USER\\Docs\\Old", "greeting", REG_BINARY,
          "\x05"s + utf16(u"Grüße aus Zürich"));

    const std::string recent = "recent=01 02 00 00 52 00 65 00 ...";
    struct Case {
        const char* text;
        SearchExtras extras;
        bool matchCase;
        bool wholeWord;
        Hits hits;
    };
    const Case cases[] = {
        // Without the option binary data is found through its hex display text only.
        {"report", {}, false, false, {"title=\"Report draft\""}},
        {"report",
         binaryText(),
         false,
         false,
         {recent + " [UTF-16LE text at offset 4]", "title=\"Report draft\"",
          "blob=6F 00 6C 00 64 00 20 00 ... [UTF-16LE text at offset 8]"}},
        {"Report",
         binaryText(),
         true,
         false,
         {recent + " [UTF-16LE text at offset 4]", "title=\"Report draft\""}},
        {"REPORT", binaryText(), true, false, {}},
        {"CAFÉ", binaryText(), false, false, {recent + " [Windows-1252 text at offset 28]"}},
        {"name",
         binaryText(),
         false,
         false,
         {"odd=07 4F 00 64 00 64 00 20 ... [UTF-16LE text at offset 9]"}},
        // Long s folds onto 'S' without Match Case, in UTF-16LE data too.
        {"STAR",
         binaryText(),
         false,
         false,
         {"long=00 00 7F 01 74 00 61 00 ... [UTF-16LE text at offset 2]"}},
        {"star", binaryText(), true, false, {}},
        // Other letters: any case unless Match Case, UTF-16LE at an odd offset.
        {"ZÜRICH",
         binaryText(),
         false,
         false,
         {"greeting=05 47 00 72 00 FC 00 DF ... [UTF-16LE text at offset 21]"}},
        {"ZÜRICH", binaryText(), true, false, {}},
        {"Zürich",
         binaryText(),
         true,
         true,
         {"greeting=05 47 00 72 00 FC 00 DF ... [UTF-16LE text at offset 21]"}},
        {"Zürichs", binaryText(), false, false, {}},
        // A type without a display format shows its data as it is.
        {"thing",
         binaryText(),
         false,
         false,
         {"none=" + utf16(u"Hidden Thing") + " [UTF-16LE text at offset 14]"}},
        // Whole words: a NUL ends a string inside the data, like the text's end.
        {"docx", binaryText(), false, true, {recent + " [UTF-16LE text at offset 18]"}},
        {"report",
         binaryText(),
         false,
         true,
         {recent + " [UTF-16LE text at offset 4]", "title=\"Report draft\"",
          "blob=6F 00 6C 00 64 00 20 00 ... [UTF-16LE text at offset 8]"}},
        {"epor", binaryText(), false, true, {}},
        // Bytes in every type; strings as UTF-16LE.
        {"",
         hex("52 00 65 00"),
         false,
         false,
         {recent + " [bytes at offset 4]", "title=\"Report draft\" [bytes at offset 0]"}},
        {"", hex("1f000000"), false, false, {"count=&H1F (31) [bytes at offset 0]"}},
        {"", hex("E9 2E"), false, false, {recent + " [bytes at offset 31]"}},
        {"", hex("DE AD"), false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.extras.hexBytes.empty() ? "" : " (bytes)"));
        EXPECT_EQ(scan(reg, c.text, c.extras, c.matchCase, c.wholeWord).hits, c.hits);
    }
}

TEST(ScanExtras, HexSearchesNoNames) {
    MemoryRegistry reg;
    value(reg, "HKEY_CURRENT_USER\\41", "41", REG_SZ, sz("x"));
    const ScanResult run = scan(reg, "", hex("41"));
    EXPECT_TRUE(run.hits.empty());
    EXPECT_EQ(run.counters.valueDataScanned, 1);
}

// Matches a fixed text as it is: a pattern that behaves unlike the plain search
// (it can match the quotes of a string's display text).
class LiteralPattern final : public TextPattern {
public:
    explicit LiteralPattern(std::string text) : m_text(std::move(text)) {}
    std::size_t find(std::string_view text, std::size_t& length) const override {
        length = m_text.size();
        return text.find(m_text);
    }
    std::size_t minLength() const override { return m_text.size(); }

private:
    std::string m_text;
};

TEST(ScanExtras, APatternTakesThePlaceOfTheSearchText) {
    MemoryRegistry reg;
    buildValues(reg);
    value(reg, "HKEY_CURRENT_USER\\Quoted \"Report", "x", REG_SZ, sz("y"));
    const struct {
        const char* pattern;
        bool binary;
        bool wholeWord;
        Hits hits;
    } cases[] = {
        {"\"Report", false, false, {"title=\"Report draft\"", "Quoted \"Report"}},
        {"&H1F (31)", false, false, {"count=&H1F (31)"}},
        {"Report",
         true,
         false,
         {"recent=01 02 00 00 52 00 65 00 ... [UTF-16LE text at offset 4]",
          "title=\"Report draft\"", "Quoted \"Report"}},
        // The whole-word rule holds for the pattern's first match.
        {"Repor", false, true, {}},
        {"Report", false, true, {"title=\"Report draft\"", "Quoted \"Report"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        LiteralPattern pattern(c.pattern);
        SearchExtras extras;
        extras.pattern = &pattern;
        extras.binaryText = c.binary;
        EXPECT_EQ(scan(reg, "unused", extras, false, c.wholeWord).hits, c.hits);
    }
}

TEST(ScanExtras, TypesAndSubtree) {
    MemoryRegistry reg;
    buildValues(reg);
    value(reg, "HKEY_CURRENT_USER\\Other\\Docs", "title", REG_SZ, sz("other report"));
    SearchExtras onlyBinary = binaryText();
    onlyBinary.types = {REG_BINARY};
    const ScanResult binary = scan(reg, "report", onlyBinary);
    EXPECT_EQ(binary.hits, (Hits{"recent=01 02 00 00 52 00 65 00 ... [UTF-16LE text at offset 4]",
                                 "blob=6F 00 6C 00 64 00 20 00 ... [UTF-16LE text at offset 8]"}));
    EXPECT_EQ(binary.counters.valueNamesScanned, 5) << "values of other types are not examined";
    EXPECT_EQ(binary.counters.valueDataScanned, 5);

    SearchExtras types;
    types.types = {REG_DWORD, REG_NONE};
    // Key names are still candidates.
    EXPECT_EQ(scan(reg, "o", types).hits,
              (Hits{"Docs", "none=" + utf16(u"Hidden Thing"), "count=&H1F (31)", "Old", "Other",
                    "Docs", "Software"}));

    // Below HKEY_CURRENT_USER\Docs only; the key itself and its path are no candidates.
    SearchExtras under;
    under.under = {"DOCS"};
    const ScanResult docs = scan(reg, "o", under);
    EXPECT_EQ(docs.hits,
              (Hits{"odd=07 4F 00 64 00 64 00 20 ...", "long=00 00 7F 01 74 00 61 00 ...",
                    "none=" + utf16(u"Hidden Thing"), "title=\"Report draft\"", "count=&H1F (31)",
                    "Old", "blob=6F 00 6C 00 64 00 20 00 ..."}));
    EXPECT_EQ(docs.counters.keysScanned, 1);
    EXPECT_EQ(docs.counters.valueNamesScanned, 7);
    under.under = {"Other", "Docs"};
    EXPECT_EQ(scan(reg, "report", under).hits, (Hits{"title=\"other report\""}));
    under.under = {"Docs", "Missing"};
    EXPECT_EQ(scan(reg, "o", under).hits, Hits{});
}

// Pauses at every pump point; each stop is resumed at once.
class PausingWindow final : public QuietWindow {
public:
    Scan* scan = nullptr;
    void pump() override { scan->setPauseRequested(true); }
};

TEST(ScanExtras, PausingAnywhereIsInvisibleInTheResult) {
    MemoryRegistry reg;
    buildValues(reg);
    SearchExtras extras = binaryText();
    extras.types = {REG_BINARY, REG_SZ};
    extras.under = {"docs"};
    const ScanResult continuous = scan(reg, "o", extras);

    PausingWindow window;
    Session session;
    SearchOptions options;
    options.roots[static_cast<int>(Root::CurrentUser)] = true;
    Scan paused(reg, window, session, "o", options, extras);
    window.scan = &paused;
    ASSERT_TRUE(paused.setUp());
    int stops = 0;
    while (paused.scanMajorKeys() == DriverResult::Paused) {
        ++stops;
    }
    EXPECT_GT(stops, 5);
    std::vector<std::string> hits;
    for (std::size_t i = 0; i < paused.tree().size(); ++i) {
        const TreeNode& node = paused.tree()[i];
        if (node.image != ImagePathKey && node.image != ImageRoot) {
            hits.emplace_back(node.text);
        }
    }
    EXPECT_EQ(hits, continuous.hits);
    EXPECT_EQ(paused.counters(), continuous.counters);
    EXPECT_EQ(reg.openHandleCount(), 0u);
}

TEST(ScanExtras, KeysOfUnknownTimeFallOutsideEveryRange) {
    MemoryRegistry reg;
    value(reg, "HKEY_CURRENT_USER\\Timed", "a", REG_SZ, sz("x"));
    value(reg, "HKEY_CURRENT_USER\\Timed", "b", REG_SZ, sz("x"));
    value(reg, "HKEY_CURRENT_USER\\Untimed", "a", REG_SZ, sz("x"));
    value(reg, "HKEY_CURRENT_USER\\Untimed", "b", REG_SZ, sz("x"));
    tolmark::testing::key(reg, "HKEY_CURRENT_USER\\Timed").lastWriteTime = 1000;
    SearchExtras extras;
    extras.modifiedAfter = 1000;
    QuietWindow window;
    Session session;
    SearchOptions options;
    options.roots[static_cast<int>(Root::CurrentUser)] = true;
    Scan s(reg, window, session, "x", options, extras);
    ASSERT_TRUE(s.setUp());
    EXPECT_EQ(s.scanMajorKeys(), DriverResult::Finished);
    ASSERT_EQ(s.tree().size(), 4u);
    EXPECT_EQ(s.tree()[1].text, "Timed");
    EXPECT_EQ(s.counters().valueDataHits, 2);
    EXPECT_EQ(s.untimedHits(), 2) << "each hit of the untimed key is counted";
    extras.modifiedAfter = 1001;
    EXPECT_EQ(scan(reg, "x", extras).hits, Hits{});
}

TEST(FileTime, Iso8601InUtc) {
    const struct {
        const char* text;
        std::uint64_t filetime; // 0: refused
    } cases[] = {
        {"1601-01-01", 1},
        {"1970-01-01", 116444736000000000ull},
        {"2024-06-01T12:00:00Z", 133617168000000000ull},
        {"2024-06-01 12:00", 133617168000000000ull},
        {"2024-06-01T14:00:00+02:00", 133617168000000000ull},
        {"2024-06-01T07:00:00-0500", 133617168000000000ull},
        {"2024-06-01T12:00:00.1234567Z", 133617168001234567ull},
        {"2024-02-29", 133536384000000000ull},
        {"2023-02-29", 0},
        {"2024-06-01T24:00", 0},
        {"2024-06-01T12:00:00.12345678", 0},
        {"2024-6-1", 0},
        {"2024-06-01T12", 0},
        {"2024-06-01Z ", 0},
        {"1600-12-31", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseIsoTime(c.text, &error);
        if (c.filetime == 0) {
            EXPECT_FALSE(parsed);
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        } else if (c.filetime == 1) {
            EXPECT_EQ(parsed, std::optional<std::uint64_t>(0));
        } else {
            EXPECT_EQ(parsed, std::optional<std::uint64_t>(c.filetime)) << error;
        }
    }
    EXPECT_EQ(formatIsoTime(133617168000000000ull), "2024-06-01T12:00:00Z");
    EXPECT_EQ(formatIsoTime(133617168001234567ull), "2024-06-01T12:00:00.1234567Z");
    EXPECT_EQ(formatIsoTime(0), "1601-01-01T00:00:00Z");
    EXPECT_EQ(formatIsoTime(INT64_MAX), "30828-09-14T02:48:05.4775807Z");
}

TEST(DataSearch, HexBytesAndStoredForms) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(parseHexBytes("09 0a,FF", bytes, &error)) << error;
    EXPECT_EQ(bytes, "\x09\x0A\xFF");
    EXPECT_TRUE(parseHexBytes("090aff", bytes, &error)) << error;
    EXPECT_EQ(bytes, "\x09\x0A\xFF");
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"09 0G", "'0G' is not a byte of two hexadecimal digits"},
        {"09 0", "'0' is not a byte of two hexadecimal digits"},
        {" , ", "no bytes to search for"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(parseHexBytes(c.text, bytes, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }

    std::string scratch;
    EXPECT_EQ(storedForm(REG_SZ, std::string("h\xC3\xA9\0", 4), scratch),
              std::string_view("h\0\xE9\0\0\0", 6));
    EXPECT_EQ(storedForm(REG_BINARY, "h\xC3\xA9", scratch), "h\xC3\xA9");

    EXPECT_EQ(findBytes("abcabd", "abd"), 3u);
    EXPECT_EQ(findBytes("ab", "abd"), std::string_view::npos);
    EXPECT_EQ(findBytes(std::string_view("\0\0a", 3), std::string_view("\0a", 2)), 1u);
}

} // namespace
