// tolmark-find's examiner searches: text inside binary data, bytes, regular
// expressions and one key's subtree, on a small .reg file and on real hives.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/HiveData.h"
#include "registry/RegfBuilder.h"
#include "support/FindRun.h"
#include "support/TestFolder.h"

namespace fs = std::filesystem;
namespace data = tolmark::registry::testing;

namespace {

using Result = tolmark::testing::FindResult;

Result find(const std::vector<std::string>& args) {
    return tolmark::testing::runFindCommand(args);
}

// "name" in UTF-16LE as a .reg file writes bytes: "6e,00,61,00,...".
std::string regHex(std::u16string_view text) {
    std::string out;
    char buffer[8];
    for (char16_t c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x,%02x,", c & 0xFF, c >> 8);
        out += buffer;
    }
    return out + "00,00";
}

std::set<std::string> valueLines(const std::string& out);

class ExaminerFind : public ::testing::Test {
protected:
    void SetUp() override {
        m_reg = (m_dir / "fixture.reg").string();
        std::ofstream(m_reg, std::ios::binary) << "Windows Registry Editor Version 5.00\n\n"
                                                  "[HKEY_CURRENT_USER\\Software\\Recent]\n"
                                                  "\"0\"=hex:"
                                               << regHex(u"Tax return 2024.pdf")
                                               << "\n"
                                                  "\"Title\"=\"Tax RETURN\"\n"
                                                  "\"Size\"=hex(b):00,10,00,00,00,00,00,00\n\n"
                                                  "[HKEY_CURRENT_USER\\Software\\Recent\\Deeper]\n"
                                                  "\"Note\"=\"returns\"\n\n"
                                                  "[HKEY_CURRENT_USER\\Software\\Other]\n"
                                                  "\"Note\"=\"return address\"\n";
    }
    tolmark::testing::TestFolder m_folder{"tolmark-examiner-test"};
    const fs::path m_dir = m_folder.path();
    std::string m_reg;
};

TEST_F(ExaminerFind, SearchesAndTheirOutput) {
    const std::string recent = "HKEY_CURRENT_USER\\Software\\Recent";
    const std::string head = "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Software\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"--hkcu", "2024.pdf"}, "", 1},
        {{"--hkcu", "--binary-text", "2024.pdf"},
         head + recent + "\n" + recent +
             "\\0=54 00 61 00 78 00 20 00 ... [UTF-16LE text at offset 22]\n",
         0},
        {{"--hkcu", "--hex", "00 10 00", m_reg},
         head + recent + "\n" + recent +
             "\\Size=\\x00\\x10\\x00\\x00\\x00\\x00\\x00\\x00 [bytes at offset 0]\n",
         0},
        // The bytes may follow the sources.
        {{"--hkcu", m_reg, "--hex", "00 10 00"},
         head + recent + "\n" + recent +
             "\\Size=\\x00\\x10\\x00\\x00\\x00\\x00\\x00\\x00 [bytes at offset 0]\n",
         0},
        // Display texts of strings are quoted.
        {{"--hkcu", "--regex", "^tax r", "--value-data"}, "", 1},
        {{"--hkcu", "--regex", "^\"tax r", "--value-data"},
         head + recent + "\n" + recent + "\\Title=\"Tax RETURN\"\n",
         0},
        {{"--hkcu", "--regex", "--match-case", "RETURN\"$"},
         head + recent + "\n" + recent + "\\Title=\"Tax RETURN\"\n",
         0},
        {{"--hkcu", "--regex", "--match-case", "^Tax r"}, "", 1},
        {{"--hkcu", "--regex", "--whole-word", "return"},
         head +
             "HKEY_CURRENT_USER\\Software\\Other\n"
             "HKEY_CURRENT_USER\\Software\\Other\\Note=\"return address\"\n" +
             recent + "\n" + recent + "\\Title=\"Tax RETURN\"\n",
         0},
        {{"--under", "HKCU\\Software\\Recent", "return"},
         head + recent + "\n" + recent + "\\Title=\"Tax RETURN\"\n" + recent + "\\Deeper\n" +
             recent + "\\Deeper\\Note=\"returns\"\n",
         0},
        {{"--under=hkey_current_user\\software\\recent\\", "recent"}, "", 1},
        // Only values of the types named are looked at; key names still are.
        {{"--hkcu", "--type", "REG_QWORD,binary", "--regex", "."},
         head + "HKEY_CURRENT_USER\\Software\\Other\n" + recent + "\n" + recent +
             "\\0=54 00 61 00 78 00 20 00 ...\n" + recent +
             "\\Size=\\x00\\x10\\x00\\x00\\x00\\x00\\x00\\x00\n" + recent + "\\Deeper\n",
         0},
        {{"--hkcu", "--type=0xb", "--value-data", "--hex", "10"},
         head + recent + "\n" + recent +
             "\\Size=\\x00\\x10\\x00\\x00\\x00\\x00\\x00\\x00 [bytes at offset 1]\n",
         0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), m_reg) == args.end()) {
            args.push_back(m_reg);
        }
        std::string shown;
        for (const std::string& a : args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const Result r = find(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(ExaminerFind, BadArgumentsAreOneLineErrors) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--regex", "a(b"},
         "tolmark-find: --regex: bad regular expression at position 3: "
         "missing closing parenthesis\n"},
        {{"--regex", "x{2,1}"},
         "tolmark-find: --regex: bad regular expression at position 5: numbers out of order in "
         "{} quantifier\n"},
        {{"--hex", "0x41"},
         "tolmark-find: --hex: '0x41' is not a byte of two hexadecimal digits\n"},
        {{"--hex", "41", "--regex"}, "tolmark-find: --hex and --regex cannot be combined\n"},
        {{"--under", "Software\\Recent", "x"},
         "tolmark-find: --under: 'Software\\Recent' does not start with a root (HKLM, HKCU, "
         "...)\n"},
        {{"--under", "HKCU\\Software\\Nothing", "x"},
         "tolmark-find: --under: there is no key HKCU\\Software\\Nothing\n"},
        {{"--under", "HKCU\\Software", "--hklm", "x"},
         "tolmark-find: --under scans its key's root only; other roots were chosen\n"},
        {{"x", "--under"}, "tolmark-find: option --under needs a value\n"},
        {{"--type", "REG_SZ,REG_TEXT", "x"},
         "tolmark-find: --type: unknown value type 'REG_TEXT' (REG_SZ, REG_BINARY, ... or a "
         "number)\n"},
        {{"--type", "sz,", "x"},
         "tolmark-find: --type: unknown value type '' (REG_SZ, REG_BINARY, ... or a number)\n"},
        {{"--format", "xml", "x"},
         "tolmark-find: unknown output format 'xml' (text, json, csv, reg or bodyfile)\n"},
        {{"--modified-after", "2024-02-30", "x"},
         "tolmark-find: --modified-after: '2024-02-30' is not a time like 2024-01-31 or "
         "2024-01-31T08:15:30Z (ISO 8601, UTC)\n"},
        {{"--modified-before=yesterday", "x"},
         "tolmark-find: --modified-before: 'yesterday' is not a time like 2024-01-31 or "
         "2024-01-31T08:15:30Z (ISO 8601, UTC)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (args.back() != "--under") {
            args.push_back(m_reg);
        }
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Result r = find(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
    }
}

// Keys whose last-write times are known: a small hive with times set, and a Wine file.
TEST_F(ExaminerFind, TimeRanges) {
    using tolmark::registry::testing::RegfBuilder;
    RegfBuilder b;
    const int old = b.ensurePath("Old evidence");
    b.addString(old, "note", "evidence of 2010");
    const int recent = b.ensurePath("New evidence");
    b.addString(recent, "note", "evidence of 2024");
    const int deeper = b.ensurePath("New evidence\\Deeper");
    b.addString(deeper, "note", "evidence of 2024, later");
    std::string file = b.build();
    // 2010-01-01T00:00:00Z, 2024-06-01T12:00:00Z, 2024-06-02T00:00:00.5Z
    const std::pair<int, std::uint64_t> times[] = {{old, 129067776000000000ull},
                                                   {recent, 133617168000000000ull},
                                                   {deeper, 133617600005000000ull}};
    for (const auto& [key, time] : times) {
        const std::size_t at = RegfBuilder::fileOffset(b.keyCell(key)) + 4; // after "nk" and flags
        RegfBuilder::patch32(file, at, static_cast<std::uint32_t>(time));
        RegfBuilder::patch32(file, at + 4, static_cast<std::uint32_t>(time >> 32));
    }
    const std::string hive = (m_dir / "timed.dat").string();
    std::ofstream(hive, std::ios::binary) << file;
    const std::string wine = (m_dir / "user.reg").string();
    std::ofstream(wine, std::ios::binary)
        << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-9\n\n"
           "[Software\\\\Evidence] 1704067200\n\"note\"=\"evidence of 2024-01-01\"\n";

    const std::string mount = "--mount=HKLM\\T=" + hive;
    const struct {
        std::vector<std::string> range;
        std::vector<std::string> values; // the notes found
    } cases[] = {
        {{}, {"2024, later", "2024", "2010"}},
        {{"--modified-after", "2024-01-01"}, {"2024, later", "2024"}},
        {{"--modified-before", "2024-01-01"}, {"2010"}},
        // The lower bound is kept, the upper one is not.
        {{"--modified-after", "2010-01-01T00:00:00Z"}, {"2024, later", "2024", "2010"}},
        {{"--modified-after", "2010-01-01T00:00:00.0000001Z"}, {"2024, later", "2024"}},
        {{"--modified-before", "2010-01-01"}, {}},
        {{"--modified-after", "2024-06-01T12:00", "--modified-before", "2024-06-02T00:00:00.5"},
         {"2024"}},
        {{"--modified-after=2010-01-01T02:00:00+02:00", "--modified-before=2011-01-01"}, {"2010"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.range;
        args.insert(args.end(), {"--hklm", "--value-data", "evidence of", mount});
        SCOPED_TRACE(c.range.empty() ? "no range" : c.range.front());
        const Result r = find(args);
        std::vector<std::string> notes;
        for (const std::string& line : valueLines(r.out)) {
            const std::size_t at = line.find("evidence of ");
            notes.push_back(line.substr(at + 12, line.size() - at - 13));
        }
        std::sort(notes.begin(), notes.end(), std::greater<>());
        EXPECT_EQ(notes, c.values) << r.out << r.err;
        EXPECT_EQ(r.status, c.values.empty() ? 1 : 0) << r.err;
    }
    // A key-name hit goes by its own key's time.
    const Result keys =
        find({"--modified-before", "2024-06-02", "--key-names", "--hklm", "e", mount});
    EXPECT_EQ(keys.out,
              "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\T\n"
              "HKEY_LOCAL_MACHINE\\T\\Old evidence\nHKEY_LOCAL_MACHINE\\T\\New evidence\n");

    // Wine files carry times; regedit exports have none, which is an error.
    const Result fromWine =
        find({"--modified-after", "2023-12-31T23:59:59Z", "--modified-before",
              "2024-01-01T00:00:01Z", "--mount", "HKCU=" + wine, "--hkcu", "evidence"});
    EXPECT_EQ(fromWine.status, 0) << fromWine.err;
    EXPECT_NE(fromWine.out.find("note=\"evidence of 2024-01-01\""), std::string::npos);
    // Wine writes no line, so no time, for a key that only holds subkeys: a hit there is
    // left out, and said.
    const struct {
        std::string text;
        std::string warning;
    } untimed[] = {
        {"Software", "tolmark-find: warning: 1 hit left out: its key's last-write time is not "
                     "known\n"},
        {"^(Software|S-1-5-21-9)$", "tolmark-find: warning: 2 hits left out: their keys' "
                                    "last-write times are not known\n"},
    };
    for (const auto& c : untimed) {
        const Result r = find(
            {"--modified-after", "2020-01-01", "--regex", "--key-names", "--hku", c.text, wine});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    const Result fromExport = find({"--modified-after", "2020-01-01", "tax", m_reg});
    EXPECT_EQ(fromExport.status, 2);
    EXPECT_EQ(fromExport.err, "tolmark-find: --modified-after and --modified-before need "
                              "last-write times, which " +
                                  m_reg +
                                  " does not hold (regedit exports have none; hives, Wine "
                                  "files and the live registry do)\n");
}

TEST(ExaminerHelp, ListsEveryOption) {
    const Result r = find({"--help"});
    for (const char* option : {"--binary-text", "--hex", "--regex", "--type", "--under",
                               "--modified-after", "--modified-before", "--format"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// The value nodes of an output, as a set of lines.
std::set<std::string> valueLines(const std::string& out) {
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find('=') != std::string::npos) {
            lines.insert(line);
        }
    }
    return lines;
}

// The names users open are UTF-16LE inside the binary values of RecentDocs.
TEST(ExaminerHives, NamesInsideBinaryValues) {
    const fs::path hive = data::sharedData() / "hives" / "plaso-NTUSER.DAT";
    if (!fs::exists(hive)) {
        GTEST_SKIP() << "shared registry data not found: " << hive;
    }
    const std::string recent =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs";
    const std::string mount = "--mount=HKCU=" + hive.string();
    EXPECT_EQ(find({"--hkcu", "secret document", mount}).status, 1);
    const Result r = find({"--hkcu", "--binary-text", "secret document", mount});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(valueLines(r.out),
              (std::set<std::string>{
                  recent + "\\0=56 00 65 00 72 00 79 00 ... [UTF-16LE text at offset 10]",
                  recent + "\\.txt\\0=56 00 65 00 72 00 79 00 ... [UTF-16LE text at offset 10]"}));
    // The same bytes by hexadecimal: "secret" in UTF-16LE.
    const Result bytes = find({"--hkcu", "--hex", "73 00 65 00 63 00 72 00 65 00 74 00", mount});
    EXPECT_EQ(valueLines(bytes.out).size(), 2u) << bytes.out;
}

// Where the plain search text skips work (texts it cannot be in), a regular
// expression of the same literal text looks at everything: both find the same.
TEST(ExaminerHives, PlainAndRegexAgreeInsideBinaryData) {
    int seen = 0;
    for (const char* name : {"plaso-NTUSER.DAT", "win7_ntuser.dat", "Win11-NTUSER.DAT"}) {
        const fs::path hive = data::sharedData() / "hives" / name;
        if (!fs::exists(hive)) {
            continue;
        }
        ++seen;
        for (const char* text : {"lnk", "Documents", "jpg"}) {
            SCOPED_TRACE(std::string(name) + ": " + text);
            const std::string mount = "--mount=HKCU=" + hive.string();
            const Result plain = find({"--hkcu", "--binary-text", text, mount});
            const Result regex = find({"--hkcu", "--binary-text", "--regex", text, mount});
            EXPECT_EQ(plain.status, regex.status);
            EXPECT_EQ(plain.out, regex.out);
            if (std::string_view(text) == "lnk") {
                EXPECT_NE(plain.out.find("text at offset"), std::string::npos);
            }
        }
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found: " << data::sharedData();
    }
}

} // namespace
