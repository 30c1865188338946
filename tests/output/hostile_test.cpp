// Every output over the table of hostile names, each as a key that matched and as a
// value: printed lines show every name escaped and one node a line, JSON keeps every
// byte and splits no line, CSV feeds no formula, and a regedit file carries exactly
// the names it can and warns of each it leaves out.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostileTree.h"
#include "output/CsvPrinter.h"
#include "output/Escape.h"
#include "output/JsonPrinter.h"
#include "output/Output.h"
#include "output/RegPrinter.h"
#include "output/TextPrinter.h"
#include "registry/MemoryRegistry.h"
#include "registry/RegFile.h"
#include "registry/Text.h"
#include "support/HostileNames.h"
#include "support/MiniJson.h"

namespace {

using namespace tolmark;
using namespace tolmark::registry;
using namespace std::string_literals;
using output::escapeControls;
using tolmark::testing::hostileNames;
using tolmark::testing::hostileTree;
using tolmark::testing::Json;
using tolmark::testing::JsonReader;
using tolmark::testing::Keys;
using tolmark::testing::Values;

// Replays the tree through a fresh P that writes to memory and hands back the text. Further
// arguments go to P's constructor, such as the formula mode in the CSV test. A failed replay is
// recorded with EXPECT, since a function that returns a value cannot use ASSERT.
template <typename P, typename... A> std::string print(const engine::HitTree& tree, A... args) {
    output::StringOutput out;
    P printer(out, args...);
    EXPECT_TRUE(engine::replayTree(tree, printer));
    return out.text();
}

// Cuts the text at each `end` and drops the end itself: "a\nb\n" gives "a" and "b" with no empty
// piece after them, and empty text gives no lines. An unfinished last line is recorded as a
// failure but still returned.
std::vector<std::string> lines(const std::string& text, std::string_view end = "\n") {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t stop = text.find(end, at);
        EXPECT_NE(stop, std::string::npos) << "the last line ends too";
        out.push_back(text.substr(at, stop - at));
        // npos has to be caught here: adding the size of a one-byte end to it wraps round to 0,
        // and the loop would start over without end.
        at = stop == std::string::npos ? text.size() : stop + end.size();
    }
    return out;
}

// No byte or character that a terminal obeys, or that a reader takes for a line end
// or a turn of direction, other than the line ends themselves.
void expectNothingHidden(const std::string& text, std::string_view allowed) {
    for (std::size_t pos = 0; pos < text.size();) {
        // The first byte is read before decoding, because decodeUtf8 moves pos past the character;
        // the loop has no step of its own.
        const auto b = static_cast<unsigned char>(text[pos]);
        const char32_t c = decodeUtf8(text, pos);
        if (b < 0x80) {
            EXPECT_TRUE((b >= 0x20 && b != 0x7F) ||
                        allowed.find(static_cast<char>(b)) != std::string_view::npos)
                << "raw byte " << int(b) << " at " << pos;
            continue;
        }
        EXPECT_LT(c, InvalidByteBase) << "a stray byte at " << pos;
        EXPECT_FALSE(isSurrogate(c)) << "a lone surrogate at " << pos;
        // The C1 controls need a check on the whole character, since their UTF-8 form holds no
        // byte below 0x80. U+009B, for one, can start a terminal sequence just as ESC [ does.
        EXPECT_FALSE((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x202E)
            << "U+" << std::hex << unsigned(c) << " at " << std::dec << pos;
    }
}

TEST(HostileNames, PrintedLinesShowEveryNameEscapedOneNodeALine) {
    const engine::HitTree tree = hostileTree();
    const std::string text = print<output::TextPrinter>(tree);
    expectNothingHidden(text, "\n");
    const std::vector<std::string> printed = lines(text);
    // A line feed left raw in a name would give more lines than nodes. The count is taken on the
    // vector, because the set below merges equal lines and could not show it.
    ASSERT_EQ(printed.size(), tree.size());
    const std::set<std::string> all(printed.begin(), printed.end());
    for (const auto& h : hostileNames()) {
        SCOPED_TRACE(h.what);
        EXPECT_TRUE(all.count(Keys + "\\" + h.escaped)) << h.escaped;
        // In this branch a value's data repeats its name, so the escaped form is expected on both
        // sides of the equals sign.
        EXPECT_TRUE(all.count(Values + "\\" + h.escaped + "=\"" + h.escaped + "\""));
    }
}

// The bytes of a JSON text field: {"text":...} or {"bytes":base64}.
std::string bytesOf(const Json& field) {
    if (field.has("text")) {
        return field["text"].text;
    }
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : field["bytes"].text) {
        if (c == '=') {
            break;
        }
        // Each character adds six bits, and a byte is taken as soon as eight are there. For "/w=="
        // the values 63 and 48 make 4080 with count 12; count drops to 4, and 4080 >> 4 is 0xFF.
        // Older bits that run off the top of the 32 have been used by then.
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

TEST(HostileNames, JsonKeepsEveryByteAndSplitsNoLine) {
    const engine::HitTree tree = hostileTree();
    const std::string text = print<output::JsonPrinter>(tree);
    // Python's splitlines() splits at U+2028, U+2029 and the C1 line ends too.
    expectNothingHidden(text, "\n");
    const std::vector<std::string> records = lines(text);
    ASSERT_EQ(records.size(), tree.size());
    std::set<std::string> keys, values;
    for (const std::string& record : records) {
        const Json line = JsonReader::parse(record);
        const std::string path = bytesOf(line["path"]);
        // The keys under Keys have values of their own, which belong in neither set, so kind and
        // path are both tested. The backslash in the prefix keeps the Keys and Values nodes
        // themselves out.
        if (line["kind"].text == "value" && path.starts_with(Values + "\\")) {
            values.insert(bytesOf(line["name"]));
            EXPECT_EQ(bytesOf(line["name"]), bytesOf(line["value"]));
        } else if (line["kind"].text == "key" && path.starts_with(Keys + "\\")) {
            keys.insert(bytesOf(line["text"]));
            EXPECT_EQ(path, Keys + "\\" + bytesOf(line["text"]));
        }
    }
    for (const auto& h : hostileNames()) {
        SCOPED_TRACE(h.what);
        // The lookup is by the original bytes, not the escaped form: after parsing and decoding,
        // nothing of the name may have changed.
        EXPECT_TRUE(keys.count(h.utf8));
        EXPECT_TRUE(values.count(h.utf8));
    }
    EXPECT_NE(text.find(R"({"text":"\u202eexe.txt"})"), std::string::npos);
    EXPECT_NE(text.find(R"({"text":"a\u2028b\u2029c"})"), std::string::npos);
    EXPECT_NE(text.find(R"({"text":"\u009b31m\u009d0;title\u009c"})"), std::string::npos);
}

TEST(HostileNames, CsvNeutralisesFormulasUnlessAskedForThemRaw) {
    const engine::HitTree tree = hostileTree();
    for (const auto formulas :
         {output::CsvPrinter::Formulas::Neutralised, output::CsvPrinter::Formulas::AsTheyAre}) {
        const bool neutralised = formulas == output::CsvPrinter::Formulas::Neutralised;
        SCOPED_TRACE(neutralised ? "neutralised" : "raw");
        const std::string text = print<output::CsvPrinter>(tree, formulas);
        // Asking for raw formulas lifts only the guard against formulas; control characters must
        // stay escaped in both modes.
        expectNothingHidden(text, "\r\n");
        // name,type,size,data of every value of Values, parsed after the path and kind.
        std::set<std::string> names, data;
        for (const std::string& record : lines(text, "\r\n")) {
            if (!record.starts_with(Values + ",value,")) {
                continue;
            }
            std::vector<std::string> fields(1);
            bool quoted = false;
            // The 7 is the length of ",value,", so reading starts at the name field.
            for (std::size_t i = Values.size() + 7; i < record.size(); ++i) {
                const char c = record[i];
                // A doubled quote must be tried before a single one, or it would close and reopen
                // the field and be lost. `"a""b",x` gives the fields a"b and x.
                if (c == '"' && quoted && i + 1 < record.size() && record[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = !quoted;
                } else if (c == ',' && !quoted) {
                    fields.emplace_back();
                } else {
                    fields.back() += c;
                }
            }
            // The count has to hold before the fields are indexed. It also shows that no comma
            // inside a name or its data split a field.
            ASSERT_EQ(fields.size(), 5u) << record;
            names.insert(fields[0]);
            data.insert(fields[3]);
            EXPECT_EQ(fields[1], "REG_SZ");
            EXPECT_EQ(fields[2].find_first_not_of("0123456789"), std::string::npos);
        }
        for (const auto& h : hostileNames()) {
            SCOPED_TRACE(h.what);
            // A name marked as a formula is expected with an apostrophe in front, in the name and
            // in the data alike; other names are expected without one even in the neutralised
            // mode.
            const std::string expected = (neutralised && h.formula ? "'" : "") + h.escaped;
            EXPECT_TRUE(names.count(expected)) << expected;
            EXPECT_TRUE(data.count(expected)) << expected;
        }
    }
}

// The regedit file read back by the program's own .reg reader holds exactly the names it
// can carry, no section or value that was never a hit, and one warning per name left out.
TEST(HostileNames, RegFileCarriesExactlyWhatItCanAndWarnsOfTheRest) {
    const engine::HitTree tree = hostileTree();
    output::StringOutput out;
    // The printer is built here and not through print(), because its notices are needed after the
    // replay.
    output::RegPrinter printer(out);
    ASSERT_TRUE(engine::replayTree(tree, printer));

    MemoryRegistry back;
    RegLoadReport report;
    std::string error;
    ASSERT_TRUE(loadRegText(out.text(), "hits.reg", back, report, &error)) << error;
    // front() is reached only when the check fails, that is when there is a notice to show; gtest
    // does not evaluate the message otherwise.
    EXPECT_TRUE(report.notices.empty()) << report.notices.front().message;
    MemoryRegistry::Key& user = *back.root(HKEY_CURRENT_USER);
    ASSERT_EQ(user.subkeys.size(), 1u) << "only Software: nothing forged beside it";
    MemoryRegistry::Key* software = user.subkeys[0].get();
    ASSERT_EQ(software->subkeys.size(), 1u) << "only Evidence: no Microsoft, no Run";
    MemoryRegistry::Key* keys = MemoryRegistry::findPath(user, "Software\\Evidence\\Keys");
    MemoryRegistry::Key* values = MemoryRegistry::findPath(user, "Software\\Evidence\\Values");
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(values, nullptr);

    // Multisets, so that a name written twice would differ from the expected single one.
    std::multiset<std::string> keyNames, valueNames, expectedKeys, expectedValues;
    for (const auto& k : keys->subkeys) {
        keyNames.insert(k->name);
        ASSERT_EQ(k->values.size(), 1u) << escapeControls(k->name);
        EXPECT_EQ(k->values[0].name(), "v");
        EXPECT_TRUE(k->subkeys.empty());
    }
    for (const auto& v : values->values) {
        valueNames.insert(std::string(v.name()));
        EXPECT_EQ(v.data(), std::string(v.name()) + '\0')
            << "the data, whatever it holds, travels whole";
    }
    std::size_t leftOut = 0;
    for (const auto& h : hostileNames()) {
        if (h.regKey) {
            expectedKeys.insert(h.utf8);
        }
        if (h.regValue) {
            expectedValues.insert(h.utf8);
        }
        // Each role a name cannot play counts on its own: one refused both as a key and as a value
        // adds 2.
        leftOut += !h.regKey + !h.regValue;
    }
    EXPECT_EQ(keyNames, expectedKeys);
    EXPECT_EQ(valueNames, expectedValues);

    ASSERT_EQ(printer.notices().size(), leftOut);
    std::string all;
    for (const Notice& notice : printer.notices()) {
        // Nothing is allowed here, not even a line feed, so each warning stays on one line
        // whatever name it quotes.
        expectNothingHidden(notice.message, "");
        all += notice.message + "\n";
    }
    for (const auto& h : hostileNames()) {
        SCOPED_TRACE(h.what);
        if (!h.regKey) {
            // A key that cannot be written takes its value with it, and the one warning has to
            // speak for both.
            EXPECT_NE(all.find("the key " + Keys + "\\" + h.escaped + " and the hit below it"),
                      std::string::npos)
                << all;
        }
        if (!h.regValue) {
            EXPECT_NE(all.find("the value \"" + h.escaped + "\" of " + Values), std::string::npos)
                << all;
        }
    }
}

} // namespace
