// The hit tree's printers and what they write to: text lines and JSON lines over
// small trees built by hand, the buffering that lets a pipe see output at once,
// and the escapes that keep registry bytes off the terminal and intact in JSON.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/HitTree.h"
#include "output/BodyfilePrinter.h"
#include "output/Escape.h"
#include "output/JsonPrinter.h"
#include "output/Output.h"
#include "output/TextPrinter.h"

namespace {

using namespace tolmark;
using engine::HitTree;

// HKEY_CURRENT_USER\Software\Acme holding two values, then a second root.
HitTree sampleTree() {
    HitTree tree;
    tree.add("1K", "HKEY_CURRENT_USER", engine::ImageRoot, -1, true);
    tree.add("2K", "Software", engine::ImagePathKey, 0, true);
    tree.add("3K", "Ac\x1B[2Jme", engine::ImageKeyHit, 1, true);
    tree.addValue("4K", "Name=\"Joe\"", engine::ImageTextValue, 2, 1, "Name",
                  std::string_view("Joe\0", 4));
    tree.addValue("5K", "{default}=odd\xFF", engine::ImageBinaryValue, 2, 0x1F, "  ", "odd\xFF");
    tree.add("6K", "Run", engine::ImagePathKey, 1, true);
    tree.add("7K", "HKEY_USERS", engine::ImageRoot, -1, true);
    tree.addValue("8K", "{default}=\"x\"", engine::ImageTextValue, 5, 1, "{default}");
    return tree;
}

// Records every write on its own.
class Writes final : public output::Output {
public:
    bool write(std::string_view bytes) override {
        if (m_failAfter >= 0 && static_cast<int>(pieces.size()) >= m_failAfter) {
            return false;
        }
        pieces.emplace_back(bytes);
        return true;
    }
    std::string error() const override {
        return m_failAfter >= 0 && static_cast<int>(pieces.size()) >= m_failAfter ? "disk full"
                                                                                  : "";
    }
    void failAfter(int writes) { m_failAfter = writes; }
    std::vector<std::string> pieces;

private:
    int m_failAfter = -1;
};

TEST(TextPrinter, OneLinePerNodeInOrderEscapedOrAsTheyAre) {
    const HitTree tree = sampleTree();
    Writes escaped, raw;
    output::TextPrinter terminal(escaped);
    output::TextPrinter paper(raw, output::PathChain::Texts::AsTheyAre, "\r\n");
    ASSERT_TRUE(engine::replayTree(tree, terminal));
    ASSERT_TRUE(engine::replayTree(tree, paper));
    const std::vector<std::string> expected = {
        "HKEY_CURRENT_USER\n",
        "HKEY_CURRENT_USER\\Software\n",
        "HKEY_CURRENT_USER\\Software\\Ac\\x1B[2Jme\n",
        "HKEY_CURRENT_USER\\Software\\Ac\\x1B[2Jme\\Name=\"Joe\"\n",
        "HKEY_CURRENT_USER\\Software\\Ac\\x1B[2Jme\\{default}=odd\\xFF\n",
        "HKEY_CURRENT_USER\\Software\\Run\n",
        "HKEY_USERS\n",
        "HKEY_CURRENT_USER\\Software\\Run\\{default}=\"x\"\n",
    };
    EXPECT_EQ(escaped.pieces, expected) << "each line is a write of its own";
    ASSERT_EQ(raw.pieces.size(), tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(raw.pieces[i], tree.fullPath(i) + "\r\n");
    }
}

TEST(TextPrinter, NodesFedOutOfTheirOrderStillGetTheirFullPaths) {
    // A sink set on a tree that already has nodes, or fed a selection, sees parents
    // that are not on its chain.
    const HitTree tree = sampleTree();
    for (const std::vector<std::size_t>& order :
         {std::vector<std::size_t>{7, 3, 4}, {4, 0, 5, 2}, {6, 1, 7}}) {
        output::StringOutput out;
        output::TextPrinter printer(out, output::PathChain::Texts::AsTheyAre);
        std::string expected;
        for (std::size_t i : order) {
            ASSERT_TRUE(printer.node(tree, i));
            expected += tree.fullPath(i) + "\n";
        }
        EXPECT_EQ(out.text(), expected) << ::testing::PrintToString(order);
    }
}

TEST(JsonPrinter, ValueNodesCarryTheirNameTypeAndDataAndNoByteIsLost) {
    const HitTree tree = sampleTree();
    Writes out;
    output::JsonPrinter printer(out);
    ASSERT_TRUE(engine::replayTree(tree, printer));
    ASSERT_EQ(out.pieces.size(), tree.size());
    EXPECT_EQ(out.pieces[2],
              "{\"key\":\"3K\",\"parent\":\"2K\",\"kind\":\"key\","
              "\"text\":{\"text\":\"Ac\\u001b[2Jme\"},\"image\":1,"
              "\"path\":{\"text\":\"HKEY_CURRENT_USER\\\\Software\\\\Ac\\u001b[2Jme\"},"
              "\"lastWrite\":null}\n");
    EXPECT_EQ(
        out.pieces[3],
        "{\"key\":\"4K\",\"parent\":\"3K\",\"kind\":\"value\",\"text\":{\"text\":\"Name="
        "\\\"Joe\\\"\"},"
        "\"image\":4,\"path\":{\"text\":\"HKEY_CURRENT_USER\\\\Software\\\\Ac\\u001b[2Jme\\\\Name="
        "\\\"Joe\\\"\"},\"name\":{\"text\":\"Name\"},\"type\":\"REG_SZ\",\"data\":{\"text\":"
        "\"\\\"Joe\\\"\"},\"size\":8,\"value\":{\"text\":\"Joe\"}}\n");
    // A blank name keeps its spaces; bytes that are not UTF-8 go as base64; a type
    // without a name goes as its number.
    EXPECT_NE(out.pieces[4].find("\"text\":{\"bytes\":\"e2RlZmF1bHR9PW9kZP8=\"}"),
              std::string::npos)
        << out.pieces[4];
    EXPECT_NE(out.pieces[4].find("\"path\":{\"bytes\":"), std::string::npos) << out.pieces[4];
    EXPECT_NE(
        out.pieces[4].find("\"name\":{\"text\":\"  \"},\"type\":\"0x0000001F\","
                           "\"data\":{\"bytes\":\"b2Rk/w==\"},\"size\":4,\"value\":\"6f6464ff\"}"),
        std::string::npos)
        << out.pieces[4];
    EXPECT_NE(out.pieces[5].find("\"path\":{\"text\":"), std::string::npos)
        << "a sibling of a node with bytes is text again: " << out.pieces[5];
    // A value really named {default} is not the default value.
    EXPECT_NE(out.pieces[7].find("\"name\":{\"text\":\"{default}\"}"), std::string::npos)
        << out.pieces[7];
}

// What the logs removed, and a name holding the body file's separator: each format marks
// the record as its own, and no name breaks a line apart.
TEST(Printers, MarkRecordsTheLogsRemovedAndKeepBodyFileFieldsApart) {
    HitTree tree;
    tree.add("1K", "HKEY_CURRENT_USER", engine::ImageRoot, -1, true);
    registry::RecordState removed;
    removed.kind = registry::RecordState::Kind::RemovedByLogs;
    removed.dataCertain = false;
    removed.hasOffset = true;
    removed.offset = 8224;
    tree.add("2K", "a|b", engine::ImageKeyHit, 0, true, 133000000000000000ull, removed);
    tree.addValue("3K", "V=&H1 (1)", engine::ImageBinaryValue, 1, 4, "V",
                  std::string_view("\x01\0\0\0", 4), 0, removed);
    output::StringOutput text, json, body;
    output::TextPrinter textPrinter(text);
    output::JsonPrinter jsonPrinter(json);
    output::BodyfilePrinter bodyPrinter(body);
    ASSERT_TRUE(engine::replayTree(tree, textPrinter));
    ASSERT_TRUE(engine::replayTree(tree, jsonPrinter));
    ASSERT_TRUE(engine::replayTree(tree, bodyPrinter));
    EXPECT_EQ(text.text(), "HKEY_CURRENT_USER\n"
                           "HKEY_CURRENT_USER\\a|b [deleted in the logs]\n"
                           "HKEY_CURRENT_USER\\a|b\\V=&H1 (1) [deleted in the logs]\n");
    EXPECT_NE(json.text().find(R"("deleted":"by the logs","offset":8224,"pathComplete":true,)"
                               R"("dataCertain":false})"),
              std::string::npos)
        << json.text();
    // A live node carries none of the fields.
    EXPECT_EQ(json.text().substr(0, json.text().find('\n')).find("deleted"), std::string::npos);
    EXPECT_EQ(body.text(), "0|HKEY_CURRENT_USER|0|d/dr-xr-xr-x|0|0|0|0|0|0|0\n"
                           "0|HKEY_CURRENT_USER\\a\\x7Cb (deleted in the logs)|8224|d/dr-xr-xr-x|"
                           "0|0|0|0|1655526400|0|0\n"
                           "0|HKEY_CURRENT_USER\\a\\x7Cb\\V (deleted in the logs)|8224|"
                           "r/rr--r--r--|0|0|4|0|1655526400|0|0\n");
}

TEST(Printers, StopAtTheFirstWriteThatFails) {
    const HitTree tree = sampleTree();
    Writes text, json;
    text.failAfter(2);
    json.failAfter(2);
    output::TextPrinter textPrinter(text);
    output::JsonPrinter jsonPrinter(json);
    EXPECT_FALSE(engine::replayTree(tree, textPrinter));
    EXPECT_FALSE(engine::replayTree(tree, jsonPrinter));
    EXPECT_EQ(text.pieces.size(), 2u);
    EXPECT_EQ(json.pieces.size(), 2u);
}

TEST(BufferedOutput, PassesTheFirstBytesOnAtOnceThenInPiecesOrWhenDue) {
    Writes destination;
    output::BufferedOutput out(destination, 16, std::chrono::hours(1));
    EXPECT_TRUE(out.flushIfDue());
    EXPECT_TRUE(destination.pieces.empty()) << "nothing pending, nothing passed on";
    ASSERT_TRUE(out.write("first\n"));
    EXPECT_TRUE(destination.pieces.empty());
    ASSERT_TRUE(out.flushIfDue());
    EXPECT_EQ(destination.pieces, std::vector<std::string>{"first\n"});
    ASSERT_TRUE(out.write("second\n"));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(out.flushIfDue());
    }
    EXPECT_EQ(destination.pieces.size(), 1u) << "within the delay bytes are held back";
    ASSERT_TRUE(out.write("third line\n")); // over the capacity
    EXPECT_EQ(destination.pieces.back(), "second\nthird line\n");
    ASSERT_TRUE(out.write("last\n"));
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(destination.pieces.back(), "last\n");

    output::BufferedOutput due(destination, 1024, std::chrono::milliseconds(0));
    ASSERT_TRUE(due.write("a\n"));
    ASSERT_TRUE(due.flushIfDue());
    ASSERT_TRUE(due.write("b\n"));
    bool passed = false;
    for (int i = 0; i < 64 && !passed; ++i) {
        ASSERT_TRUE(due.flushIfDue());
        passed = destination.pieces.back() == "b\n";
    }
    EXPECT_TRUE(passed) << "once the delay is over, pending bytes go within 64 calls";
}

TEST(BufferedOutput, AFailedWriteStaysFailedWithTheDestinationsReason) {
    Writes destination;
    destination.failAfter(0);
    output::BufferedOutput out(destination, 4);
    EXPECT_FALSE(out.write("12345"));
    EXPECT_FALSE(out.write("6"));
    EXPECT_FALSE(out.flush());
    EXPECT_FALSE(out.flushIfDue());
    EXPECT_EQ(out.error(), "disk full");
}

TEST(Escape, ControlCharactersAndStrayBytesBecomeHexEscapes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ümlaut \xF0\x9F\x98\x80 \\", "plain ümlaut \xF0\x9F\x98\x80 \\"},
        {"\x1B]0;title\x07\x1B[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {"line\ntolmark-find: forged", "line\\x0Atolmark-find: forged"},
        {std::string("nul\0del\x7F", 8), "nul\\x00del\\x7F"},
        {"\xFF\xFE"
         "A \xC3 \xED\xA0",
         "\\xFF\\xFEA \\xC3 \\xED\\xA0"},
        // A lone surrogate, and the characters that are read as commands, line ends or
        // turns of direction without showing.
        {"\xED\xA0\x80\xED\xAF\xBF\xC2\x85\xC2\xA0\xE2\x80\x8F\xE2\x81\xA6\xD8\x9C",
         "\\u{D800}\\u{DBFF}\\u{0085}\xC2\xA0\\u{200F}\\u{2066}\\u{061C}"},
        // A string's odd last byte, apart from the control character of the same number;
        // the four bytes of a number past Unicode that is no odd byte stay stray bytes.
        {std::string("\"A\0\xF4\x90\x84\x80\"", 8), "\"A\\x00\\x{00}\""},
        {"\xF4\x90\x87\xBF\xF4\x90\x80\x80", "\\x{FF}\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output::escapeControls(c.in), c.out);
    }
    // Displays of the text itself show the odd byte alone escaped.
    EXPECT_EQ(output::showOddBytes("\x1B \xF0\x9F\x98\x80 \xF4\x90\x85\x82\xF4"),
              "\x1B \xF0\x9F\x98\x80 \\x{42}\xF4");
}

TEST(Escape, JsonDataIsTextWhenValidUtf8ElseBase64) {
    const struct {
        std::string in, json;
    } cases[] = {
        {"", "{\"text\":\"\"}"},
        {"a\"b\\c\n\t\x01\x7F ü", "{\"text\":\"a\\\"b\\\\c\\n\\t\\u0001\\u007f ü\"}"},
        {"\xFF", "{\"bytes\":\"/w==\"}"},
        {"\xFF\xFE", "{\"bytes\":\"//4=\"}"},
        {"\xFF\xFE"
         "A",
         "{\"bytes\":\"//5B\"}"},
        {"\xFD\xFC"
         "A",
         "{\"bytes\":\"/fxB\"}"},
        {"f\xC3", "{\"bytes\":\"ZsM=\"}"},
    };
    for (const auto& c : cases) {
        std::string out;
        output::appendJsonData(out, c.in);
        EXPECT_EQ(out, c.json) << ::testing::PrintToString(c.in);
    }
    // RFC 4648's own examples.
    const std::pair<const char*, const char*> vectors[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, b64] : vectors) {
        std::string out;
        output::appendBase64(out, in);
        EXPECT_EQ(out, b64);
    }
}

} // namespace
