// The outputs that carry values whole (JSON, CSV, regedit files), each parsed back:
// every type decoded as documented, sizes, last-write times of keys, and a regedit
// file that loads back to the same values.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FormatValue.h"
#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "output/CsvPrinter.h"
#include "output/JsonPrinter.h"
#include "output/Output.h"
#include "output/RegPrinter.h"
#include "registry/MemoryRegistry.h"
#include "registry/RegFile.h"
#include "registry/Text.h"
#include "support/MiniJson.h"
#include "support/TestRegistry.h"

namespace {

using namespace tolmark;
using namespace tolmark::registry;
using namespace std::string_literals;
using tolmark::testing::Json;
using tolmark::testing::JsonReader;

struct ValueCase {
    std::string name;
    std::uint32_t type;
    std::string data;
    std::string size;    // as Windows stores it
    std::string csvData; // the data column
    std::string json;    // the "value" field, written back as JSON text
};

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::vector<ValueCase>& valueCases() {
    static const std::vector<ValueCase> cases = {
        {"", REG_SZ, "default text\0"s, "26", "default text", R"({"text":"default text"})"},
        {"quote \"q\"", REG_SZ, "say \"hi\", \\ back\0"s, "34", R"(say "hi", \ back)",
         R"({"text":"say \"hi\", \\ back"})"},
        {"lines", REG_SZ, "one\ntwo\0"s, "16", R"(one\x0Atwo)", R"({"text":"one\ntwo"})"},
        {"no nul", REG_SZ, "abc"s, "6", "abc", R"({"text":"abc"})"},
        {"ümlaut", REG_SZ, "grüße\0"s, "12", "grüße", R"({"text":"grüße"})"},
        {"exp", REG_EXPAND_SZ, "%TEMP%\\x\0"s, "18", "%TEMP%\\x", R"({"text":"%TEMP%\\x"})"},
        {"multi", REG_MULTI_SZ, "a\0\0b,c\0\0"s, "16", R"(["a","","b,c"])",
         R"([{"text":"a"},{"text":""},{"text":"b,c"}])"},
        {"empty multi", REG_MULTI_SZ, "\0"s, "2", "[]", "[]"},
        {"dw", REG_DWORD, "\xFF\xFF\xFF\xFF"s, "4", "4294967295", "4294967295"},
        {"short dw", REG_DWORD, "\x02\x01"s, "2", "0201", R"("0201")"},
        {"be", REG_DWORD_BIG_ENDIAN, "\x00\x00\x01\x00"s, "4", "256", "256"},
        {"qw", REG_QWORD, "\x01\0\0\0\0\0\0\x80"s, "8", "9223372036854775809",
         "9223372036854775809"},
        {"bin", REG_BINARY, std::string(300, '\xAB'), "300", repeat("ab", 300),
         "\"" + repeat("ab", 300) + "\""},
        {"none", REG_NONE, "\xFF\0"s, "2", "ff00", R"("ff00")"},
        {"odd type", 0x1F, "\x01"s, "1", "01", R"("01")"},
    };
    return cases;
}

constexpr std::uint64_t Time = 133617168001234567ull; // 2024-06-01T12:00:00.1234567Z

// Every case under HKEY_CURRENT_USER\Software\Evidence, whose time is known, and a
// key of unknown time below it; an empty search text matches every name.
engine::HitTree scanAll(MemoryRegistry& reg) {
    for (const ValueCase& c : valueCases()) {
        tolmark::testing::value(reg, "HKEY_CURRENT_USER\\Software\\Evidence", c.name, c.type,
                                c.data);
    }
    tolmark::testing::key(reg, "HKEY_CURRENT_USER\\Software\\Evidence").lastWriteTime = Time;
    tolmark::testing::key(reg, "HKEY_CURRENT_USER\\Software\\Evidence\\Untimed");
    engine::QuietWindow window;
    engine::Session session;
    engine::SearchOptions options;
    options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
    engine::SearchExtras extras;
    extras.keyTimes = true;
    engine::Scan scan(reg, window, session, "", options, extras);
    EXPECT_TRUE(scan.setUp());
    EXPECT_EQ(scan.scanMajorKeys(), engine::DriverResult::Finished);
    return scan.tree();
}

// Writes `tree` with a printer of type P and returns what it wrote.
template <typename P> std::string print(const engine::HitTree& tree) {
    output::StringOutput out;
    P printer(out);
    EXPECT_TRUE(engine::replayTree(tree, printer));
    return out.text();
}

// RFC 4180 records with CRLF ends.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            EXPECT_NE(c, '\n') << "a line feed outside a CRLF";
            field += c;
        }
    }
    EXPECT_TRUE(rows.back().empty() && field.empty()) << "the last record ends in CRLF";
    rows.pop_back();
    return rows;
}

TEST(Formats, CsvRecordsParseBack) {
    MemoryRegistry reg;
    const engine::HitTree tree = scanAll(reg);
    const auto rows = parseCsv(print<output::CsvPrinter>(tree));
    ASSERT_EQ(rows.size(), 1 + 3 + valueCases().size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "kind", "name", "type", "size", "data",
                                                 "last_write"}));
    const std::string evidence = "HKEY_CURRENT_USER\\Software\\Evidence";
    EXPECT_EQ(rows[1], (std::vector<std::string>{"HKEY_CURRENT_USER", "root", "", "", "", "", ""}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{evidence, "key", "", "", "", "",
                                                 "2024-06-01T12:00:00.1234567Z"}));
    for (std::size_t i = 0; i < valueCases().size(); ++i) {
        const ValueCase& c = valueCases()[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows[4 + i],
                  (std::vector<std::string>{evidence, "value", c.name, engine::typeName(c.type),
                                            c.size, c.csvData, "2024-06-01T12:00:00.1234567Z"}));
    }
    EXPECT_EQ(rows.back(),
              (std::vector<std::string>{evidence + "\\Untimed", "key", "", "", "", "", ""}));
}

// JSON written back as text, for comparing a parsed field with the table.
std::string unparse(const Json& v) {
    switch (v.kind) {
    case Json::Kind::Null:
        return "null";
    case Json::Kind::Bool:
        return v.boolean ? "true" : "false";
    case Json::Kind::Number:
        return v.text;
    case Json::Kind::String: {
        std::string out = "\"";
        for (char c : v.text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out + "\"";
    }
    case Json::Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            out += (i > 0 ? "," : "") + unparse(v.items[i]);
        }
        return out + "]";
    }
    case Json::Kind::Object: {
        std::string out = "{";
        for (std::size_t i = 0; i < v.order.size(); ++i) {
            out += (i > 0 ? ",\"" : "\"") + v.order[i] + "\":" + unparse(v[v.order[i]]);
        }
        return out + "}";
    }
    }
    return {};
}

TEST(Formats, JsonLinesParseBack) {
    MemoryRegistry reg;
    const engine::HitTree tree = scanAll(reg);
    const std::string text = print<output::JsonPrinter>(tree);
    std::vector<Json> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(JsonReader::parse(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3 + valueCases().size() + 1);
    EXPECT_EQ(unparse(lines[0]["lastWrite"]), "null");
    EXPECT_EQ(lines[2]["lastWrite"].text, "2024-06-01T12:00:00.1234567Z");
    EXPECT_EQ(unparse(lines.back()["lastWrite"]), "null");
    for (std::size_t i = 0; i < valueCases().size(); ++i) {
        const ValueCase& c = valueCases()[i];
        SCOPED_TRACE(c.name);
        const Json& line = lines[3 + i];
        EXPECT_EQ(line["kind"].text, "value");
        EXPECT_EQ(line["name"]["text"].text, c.name);
        EXPECT_EQ(line["type"].text, engine::typeName(c.type));
        EXPECT_EQ(line["size"].text, c.size);
        EXPECT_EQ(unparse(line["value"]), c.json);
        EXPECT_FALSE(line.has("lastWrite"));
    }
}

// The regedit file loads back through the program's own .reg reader to the very
// same values, and it is written as regedit writes: UTF-16LE with its mark, CRLF.
TEST(Formats, RegFileLoadsBackToTheSameValues) {
    MemoryRegistry reg;
    const engine::HitTree tree = scanAll(reg);
    const std::string file = print<output::RegPrinter>(tree);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
    const std::string text = utf16leToUtf8(std::string_view(file).substr(2));
    EXPECT_EQ(text.substr(0, 40), "Windows Registry Editor Version 5.00\r\n\r\n");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ASSERT_EQ(text[at - 1], '\r') << "line ends are CRLF";
        EXPECT_LE(
            text.rfind('\n', at - 1) == std::string::npos ? at : at - text.rfind('\n', at - 1), 82u)
            << "long hex data is continued on new lines";
    }

    MemoryRegistry back;
    RegLoadReport report;
    std::string error;
    ASSERT_TRUE(loadRegText(file, "hits.reg", back, report, &error)) << error;
    EXPECT_TRUE(report.notices.empty()) << report.notices.front().message;
    MemoryRegistry::Key* evidence =
        MemoryRegistry::findPath(*back.root(HKEY_CURRENT_USER), "Software\\Evidence");
    ASSERT_NE(evidence, nullptr);
    ASSERT_EQ(evidence->values.size(), valueCases().size());
    for (std::size_t i = 0; i < valueCases().size(); ++i) {
        const ValueCase& c = valueCases()[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evidence->values[i].name(), c.name);
        EXPECT_EQ(evidence->values[i].type, c.type);
        EXPECT_EQ(evidence->values[i].data(), c.data);
    }
    EXPECT_NE(MemoryRegistry::findPath(*evidence, "Untimed"), nullptr) << "a matched key";
}

} // namespace
