#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/FindCommand.h"
#include "output/Output.h"
#include "registry/Sources.h"
#include "support/FaultRegistry.h"
#include "support/TestFolder.h"
#include "support/TestRegistry.h"

namespace fs = std::filesystem;
using tolmark::cli::runFind;

namespace {

class FindTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    Result run(std::vector<std::string> args) {
        std::ostringstream out, err;
        const int status = runFind(args, out, err);
        return {status, out.str(), err.str()};
    }

    tolmark::testing::TestFolder m_folder{"tolmark-find-test"};
    const fs::path m_dir = m_folder.path();
};

constexpr const char* Fixture = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Acme]
"Name"="Joe"
"Count"=dword:0000001f
@="Acme default"

[HKEY_CURRENT_USER\Software\Acme\Run]
"Tool"="C:\\run.exe"

[HKEY_CURRENT_USER\Software\Acme\RunOnce]

[HKEY_LOCAL_MACHINE\SOFTWARE\Acme]
"Blob"=hex:01,02,03,04,05,06,07,08,09,0a

[HKEY_CURRENT_CONFIG\Acme]
"x"="acme"
)";

TEST_F(FindTest, PrintsTheHitTreeAsFullPathsInTheOrderNodesWereMade) {
    const std::string reg = write("fixture.reg", Fixture);
    const Result r = run({"acme", reg});
    EXPECT_EQ(r.status, 0) << r.err;
    // HKEY_LOCAL_MACHINE is scanned before HKEY_CURRENT_USER; HKEY_CURRENT_CONFIG is
    // not among the default roots.
    EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\n"
                     "HKEY_LOCAL_MACHINE\\SOFTWARE\n"
                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\n"
                     "HKEY_CURRENT_USER\n"
                     "HKEY_CURRENT_USER\\Software\n"
                     "HKEY_CURRENT_USER\\Software\\Acme\n"
                     "HKEY_CURRENT_USER\\Software\\Acme\\{default}=\"Acme default\"\n");
    EXPECT_NE(r.err.find("Key names:   6 scanned, 2 hits"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Value names: 5 scanned, 0 hits"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Value data:  5 scanned, 1 hits"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("E.T. 00:00:"), std::string::npos) << r.err;
}

TEST_F(FindTest, OptionsChooseRootsPlacesAndMatching) {
    const std::string reg = write("fixture.reg", Fixture);
    struct Case {
        std::vector<std::string> options;
        std::string text;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {{"--hkcc"},
         "acme",
         "HKEY_CURRENT_CONFIG\nHKEY_CURRENT_CONFIG\\Acme\nHKEY_CURRENT_CONFIG\\Acme\\x=\"acme\"\n",
         0},
        {{"--root", "HKCC", "--match-case"},
         "acme",
         "HKEY_CURRENT_CONFIG\nHKEY_CURRENT_CONFIG\\Acme\nHKEY_CURRENT_CONFIG\\Acme\\x=\"acme\"\n",
         0},
        {{"--root=hkey_current_config", "--value-names"}, "acme", "", 1},
        {{"--hkcu", "--whole-word"},
         "run",
         "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Software\nHKEY_CURRENT_USER\\Software\\Acme\n"
         "HKEY_CURRENT_USER\\Software\\Acme\\Run\nHKEY_CURRENT_USER\\Software\\Acme\\Run\\Tool=\"C:"
         "\\run.exe\"\n",
         0},
        {{"--hkcu", "--whole-word", "--key-names"},
         "run",
         "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Software\nHKEY_CURRENT_USER\\Software\\Acme\n"
         "HKEY_CURRENT_USER\\Software\\Acme\\Run\n",
         0},
        {{"--hkcu", "--value-data"},
         "1F",
         "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Software\nHKEY_CURRENT_USER\\Software\\Acme\n"
         "HKEY_CURRENT_USER\\Software\\Acme\\Count=&H1F (31)\n",
         0},
        {{"--hklm"}, "09", "", 1}, // only the first eight bytes are shown
        {{"--hklm"},
         "08 ...",
         "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\SOFTWARE\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\n"
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Blob=01 02 03 04 05 06 07 08 ...\n",
         0},
        {{"--hkcr", "--hku", "--key-names"}, "zzz", "", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(c.text);
        args.push_back(reg);
        const Result r = run(args);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(args) << r.err;
    }
}

TEST_F(FindTest, AllRootsAreTheRootsThePlatformLetsTheUserCheck) {
    // On the NT family (and on Linux) the main window grays HKEY_CURRENT_CONFIG and
    // HKEY_DYN_DATA, so --all-roots scans the other four, which succeeds.
    const std::string reg = write("fixture.reg", Fixture);
    const Result all = run({"--all-roots", "acme", reg});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, run({"acme", reg}).out);
    EXPECT_EQ(all.out.find("HKEY_CURRENT_CONFIG"), std::string::npos) << all.out;
    EXPECT_NE(run({"--all-roots", "--hkcc", "acme", reg}).out.find("HKEY_CURRENT_CONFIG\\Acme"),
              std::string::npos)
        << "a grayed root that exists is still scanned when named";

    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--hkdd"}, {"--root", "HKDD"}, {"--root=hkey_dyn_data"}}) {
        std::vector<std::string> args = named;
        args.insert(args.end(), {"acme", reg});
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err.rfind("tolmark-find: HKEY_DYN_DATA exists only on the Windows 95 family", 0), 0u)
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST_F(FindTest, JsonLinesCarryKeysParentsImagesAndPaths) {
    const std::string reg = write("fixture.reg", Fixture);
    const Result r = run({"--json", "--hkcc", "acme", reg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "{\"key\":\"1K\",\"parent\":null,\"kind\":\"root\","
        "\"text\":{\"text\":\"HKEY_CURRENT_CONFIG\"},\"image\":3,"
        "\"path\":{\"text\":\"HKEY_CURRENT_CONFIG\"},\"lastWrite\":null}\n"
        "{\"key\":\"2K\",\"parent\":\"1K\",\"kind\":\"key\",\"text\":{\"text\":\"Acme\"},"
        "\"image\":1,\"path\":{\"text\":\"HKEY_CURRENT_CONFIG\\\\Acme\"},\"lastWrite\":null}\n"
        "{\"key\":\"3K\",\"parent\":\"2K\",\"kind\":\"value\","
        "\"text\":{\"text\":\"x=\\\"acme\\\"\"},\"image\":4,"
        "\"path\":{\"text\":\"HKEY_CURRENT_CONFIG\\\\Acme\\\\x=\\\"acme\\\"\"},"
        "\"name\":{\"text\":\"x\"},\"type\":\"REG_SZ\",\"data\":{\"text\":\"\\\"acme\\\"\"},"
        "\"size\":10,\"value\":{\"text\":\"acme\"}}\n");
}

TEST_F(FindTest, JsonKeepsEveryByteOfDataThatIsNotUtf8) {
    // Two REG_NONE values that differ only in bytes that are not UTF-8 stay apart.
    const std::string reg = write("none.reg", "Windows Registry Editor Version 5.00\n\n"
                                              "[HKEY_CURRENT_USER\\A]\n"
                                              "\"n\"=hex(0):ff,fe,41\n\n"
                                              "[HKEY_CURRENT_USER\\B]\n"
                                              "\"n\"=hex(0):fd,fc,41\n"
                                              "@=\"xA\"\n");
    const Result r = run({"--json", "--hkcu", "--value-data", "A", reg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("\"key\":\"3K\",\"parent\":\"2K\",\"kind\":\"value\","
                   "\"text\":{\"bytes\":\"bj3//kE=\"},\"image\":5,"
                   "\"path\":{\"bytes\":\"SEtFWV9DVVJSRU5UX1VTRVJcQVxuPf/+QQ==\"},"
                   "\"name\":{\"text\":\"n\"},\"type\":\"REG_NONE\",\"data\":{\"bytes\":\"//5B\"},"
                   "\"size\":3,\"value\":\"fffe41\"}"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"text\":{\"bytes\":\"bj39/EE=\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"data\":{\"bytes\":\"/fxB\"}"), std::string::npos) << r.out;
    // The default value: its own name is empty, its text says {default}.
    EXPECT_NE(r.out.find("\"text\":{\"text\":\"{default}=\\\"xA\\\"\"}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name\":{\"text\":\"\"},\"type\":\"REG_SZ\","
                         "\"data\":{\"text\":\"\\\"xA\\\"\"}"),
              std::string::npos)
        << r.out;
}

TEST_F(FindTest, ControlCharactersNeverBreakALine) {
    // A Wine file can hold a newline in a value name and raw bytes in a value.
    const std::string reg = write("user.reg", "WINE REGISTRY Version 2\n"
                                              ";; All keys relative to \\\\User\\\\S-1-5-21-1\n\n"
                                              "[Software\\\\Odd] 1700000000\n"
                                              "\"two\\nlines\"=\"odd\"\n"
                                              "\"raw\"=hex(0):6f,64,64,0a,ff\n");
    const Result r = run({"--hkcu", "--json", "odd", reg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"text\":{\"text\":\"two\\nlines=\\\"odd\\\"\"}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"text\":{\"bytes\":\"cmF3PW9kZAr/\"}"), std::string::npos) << r.out;
    const Result plain = run({"--hkcu", "odd", reg});
    EXPECT_EQ(plain.out, "HKEY_CURRENT_USER\n"
                         "HKEY_CURRENT_USER\\Software\n"
                         "HKEY_CURRENT_USER\\Software\\Odd\n"
                         "HKEY_CURRENT_USER\\Software\\Odd\\two\\x0Alines=\"odd\"\n"
                         "HKEY_CURRENT_USER\\Software\\Odd\\raw=odd\\x0A\\xFF\n");
}

TEST_F(FindTest, ErrorsNameTheProblemAndExitWithTwo) {
    const std::string reg = write("fixture.reg", Fixture);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no search text given"},
        {{"   ", reg}, "Please enter text to search for."},
        {{"--frobnicate", "x"}, "unknown option '--frobnicate'"},
        // Root options are spelt exactly; nothing unknown passes as a root.
        {{"-Xhku", "x", reg}, "unknown option '-Xhku'"},
        {{"--HKCC", "x", reg}, "unknown option '--HKCC'"},
        {{"--Hkcu", "x", reg}, "unknown option '--Hkcu'"},
        {{"-hkcu", "x", reg}, "unknown option '-hkcu'"},
        {{"--hkcux", "x", reg}, "unknown option '--hkcux'"},
        {{"x", "--root"}, "option --root needs a value"},
        {{"--root", "HKEY_NOWHERE", "x"}, "unknown root 'HKEY_NOWHERE'"},
        {{"--mount", "nokey", "x"}, "--mount needs KEY=FILE"},
        {{"x", (m_dir / "missing.reg").string()}, "missing.reg"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos)
            << ::testing::PrintToString(c.args) << ": " << r.err;
        EXPECT_EQ(r.out, "");
        const bool usageError = c.message.find("option") != std::string::npos ||
                                c.message.find("root") != std::string::npos ||
                                c.message.find("no search text") != std::string::npos;
        if (usageError) {
            EXPECT_NE(r.err.find("\nTry 'tolmark-find --help' for more information.\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST_F(FindTest, MessagesCannotDriveTheTerminalOrForgeLines) {
    // A value name that would retitle the terminal and clear it, a Wine "\n" escape
    // that would start a line of its own, and a file name with an escape in it.
    const std::string regedit = write("title.reg", "Windows Registry Editor Version 5.00\n\n"
                                                   "[HKEY_CURRENT_USER\\A]\n"
                                                   "\"\x1B]0;owned\x07\x1B[2J\"=dword:zz\n");
    const std::string wine = write("user.reg", "WINE REGISTRY Version 2\n\n"
                                               "[Software\\\\A] 1700000000\n"
                                               "\"x\\ntolmark-find: forged\"=bogus\n");
    const std::string missing = (m_dir / "gone\x1B[2J.reg").string();
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"--hkcu", "zzz", regedit}, "\\x1B]0;owned\\x07\\x1B[2J"},
        {{"--hkcu", "zzz", wine}, "x\\x0Atolmark-find: forged"},
        {{"zzz", missing}, "gone\\x1B[2J.reg"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind("tolmark-find: forged", 0), std::string::npos) << r.err;
        }
    }
}

TEST_F(FindTest, OutputThatCannotBeWrittenIsAnError) {
    // As grep does: a message naming the reason, exit status 2, whatever was found.
    const std::string reg = write("fixture.reg", Fixture);
    const std::string err = (m_dir / "err.txt").string();
    const std::string exe = std::string("\"") + TOLMARK_FIND_EXE + "\" ";
    const struct {
        std::string arguments, redirection, reason;
    } cases[] = {
        {"--hkcu acme \"" + reg + "\"", ">/dev/full", "No space left on device"},
        {"--json --hkcu acme \"" + reg + "\"", ">/dev/full", "No space left on device"},
        {"--hkcu acme \"" + reg + "\"", ">&-", "Bad file descriptor"},
        {"--help", ">/dev/full", "No space left on device"},
    };
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    for (const auto& c : cases) {
        const std::string command = exe + c.arguments + " " + c.redirection + " 2>\"" + err + "\"";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 2) << command;
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("tolmark-find: write error: " + c.reason + "\n"), std::string::npos)
            << command << ": " << text;
    }
}

TEST_F(FindTest, AFailedRegistryCallStopsTheScanAndKeepsTheHitsSoFar) {
    const std::string reg = write("long.reg", "Windows Registry Editor Version 5.00\n\n"
                                              "[HKEY_CURRENT_USER\\Apple]\n\n"
                                              "[HKEY_CURRENT_USER\\Zoo\\" +
                                                  std::string(255, 'k') + "]\n");
    const Result r = run({"--hkcu", "apple", reg});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Apple\n");
    EXPECT_NE(r.err.find("tolmark-find: RegEnumKeyEx(RecurseKey) failed. Return=234"),
              std::string::npos)
        << r.err;
}

TEST_F(FindTest, HelpDescribesTheCommand) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tolmark-find [OPTIONS] TEXT [SOURCE...]"), std::string::npos);
    EXPECT_NE(r.out.find("\\xNN"), std::string::npos);
    // Every JSON field is described, and the node kinds and images.
    for (const char* field :
         {"  key ", "  parent ", "  kind ", "  text ", "  image ", "  path ", "  name ", "  type ",
          "  data ", "\"bytes\"", "\"root\", \"key\" or \"value\"", "1 a key whose name matched",
          "3 a root", "6 a key on the way"}) {
        EXPECT_NE(r.out.find(field), std::string::npos) << field;
    }
    // Only what this build opens is offered.
    const bool wine =
        r.out.find("WINEPREFIX") != std::string::npos || r.out.find("~/.wine") != std::string::npos;
    EXPECT_EQ(wine, !tolmark::registry::SearchesLiveRegistryByDefault);
    // Every build reads hive files and Windows folders, and standard input.
    for (const char* source : {"\n  HIVE ", "\n  --user NAME ", "\n  -  "}) {
        EXPECT_NE(r.out.find(source), std::string::npos) << source;
    }
}

TEST_F(FindTest, TheProgramsExitStatusAndStreams) {
    const std::string reg = write("fixture.reg", Fixture);
    const std::string out = (m_dir / "out.txt").string();
    const std::string command = std::string("\"") + TOLMARK_FIND_EXE + "\" --hkcc acme \"" + reg +
                                "\" >\"" + out + "\" 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "HKEY_CURRENT_CONFIG");
    const int none = std::system(
        (std::string("\"") + TOLMARK_FIND_EXE + "\" --hkcc zzz \"" + reg + "\" >/dev/null 2>&1")
            .c_str());
    EXPECT_EQ(WEXITSTATUS(none), 1);
}

} // namespace

namespace {

TEST(FindSample, TheSampleRegistryIsSearchedOnRequest) {
    std::ostringstream out, err;
    EXPECT_EQ(runFind({"--sample", "--hkcu", "--key-names", "tolmark"}, out, err), 1)
        << "the program's own settings key is never a hit";
    std::ostringstream out2, err2;
    EXPECT_EQ(runFind({"--sample", "--hkcu", "Wallpaper"}, out2, err2), 0) << err2.str();
    EXPECT_EQ(out2.str().rfind("HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Control Panel\n", 0), 0u)
        << out2.str();
    std::ostringstream out3, err3;
    EXPECT_EQ(runFind({"--sample", "x", "some.reg"}, out3, err3), 2);
}

} // namespace

namespace {

using tolmark::registry::Call;
using tolmark::registry::FaultRegistry;

// An output that notes how far the walk had gone (registry calls made) at each write.
class WalkPointOutput final : public tolmark::output::Output {
public:
    explicit WalkPointOutput(const FaultRegistry& calls) : m_calls(calls) {}
    bool write(std::string_view bytes) override {
        points.push_back(m_calls.log().size());
        text.append(bytes);
        return true;
    }
    std::string error() const override { return {}; }
    std::vector<std::size_t> points;
    std::string text;

private:
    const FaultRegistry& m_calls;
};

TEST(FindStreaming, EachHitIsWrittenWhileTheScanGoesOn) {
    // A hit in the first key, three hundred keys without one, a hit in the last.
    tolmark::registry::MemoryRegistry memory;
    tolmark::testing::key(memory, "HKEY_CURRENT_USER\\Apple");
    for (int i = 0; i < 300; ++i) {
        tolmark::testing::key(memory, "HKEY_CURRENT_USER\\k" + std::to_string(1000 + i));
    }
    tolmark::testing::key(memory, "HKEY_CURRENT_USER\\zz\\apple");
    for (const auto format : {tolmark::cli::Format::Text, tolmark::cli::Format::Json}) {
        FaultRegistry calls(memory);
        WalkPointOutput out(calls);
        tolmark::cli::Search search;
        search.text = "apple";
        search.format = format;
        search.options.roots[static_cast<int>(tolmark::engine::Root::CurrentUser)] = true;
        std::ostringstream err;
        ASSERT_EQ(tolmark::cli::runSearch(calls, search, out, err), tolmark::cli::ExitHits)
            << err.str();
        const std::size_t total = calls.log().size();
        ASSERT_FALSE(out.points.empty());
        EXPECT_LT(out.points.front(), total / 10)
            << "the first hit waited for the walk: written after " << out.points.front() << " of "
            << total << " registry calls";
        if (format == tolmark::cli::Format::Text) {
            EXPECT_EQ(out.text, "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Apple\n"
                                "HKEY_CURRENT_USER\\zz\nHKEY_CURRENT_USER\\zz\\apple\n");
        } else {
            EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 4) << out.text;
        }
    }
}

} // namespace
