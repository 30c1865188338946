// tolmark-find's sources as a user meets them: pipes, files the user may not read,
// what is said when no source is named, and roots that no source fills. Run as
// whole processes, each under a time limit, so a blocking read fails rather than hangs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/FindCommand.h"
#include "registry/RegfBuilder.h"
#include "registry/WineServer.h"
#include "support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using tolmark::registry::testing::RegfBuilder;

constexpr const char* PipedReg = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Pipe]\r\n"
                                 "\"v\"=\"piped\"\r\n";

class SourcesCli : public ::testing::Test {
protected:
    void SetUp() override { fs::permissions(m_dir, fs::perms(0755)); }

    std::string write(const std::string& name, const std::string& bytes) {
        fs::create_directories((m_dir / name).parent_path());
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return (m_dir / name).string();
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Runs a shell command in the test's folder, where $F is tolmark-find; 124 when
    // it had to be stopped.
    Run shell(const std::string& command) {
        const std::string script =
            write("command.sh", "F='" + std::string(TOLMARK_FIND_EXE) + "'\ncd '" + m_dir.string() +
                                    "'\n" + command + "\n");
        const std::string line = "timeout 20 sh '" + script + "' >'" + (m_dir / "out").string() +
                                 "' 2>'" + (m_dir / "err").string() + "' </dev/null";
        const int status = std::system(line.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out"), read("err")};
    }

    // The start of a command that runs as a user who is not root; empty when this
    // process is not root already, nothing when it is and setpriv is missing.
    static std::optional<std::string> notRoot() {
        if (::geteuid() != 0) {
            return std::string();
        }
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) {
            return std::nullopt;
        }
        return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    }

    std::string read(const std::string& name) {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tolmark::testing::TestFolder m_folder{"tolmark-sources-cli"};
    const fs::path& m_dir = m_folder.path();
};

TEST_F(SourcesCli, PipesAndStandardInputAreReadOnce) {
    write("x.reg", PipedReg);
    RegfBuilder builder;
    builder.ensurePath("Inside");
    write("h.hiv", builder.build());
    const std::string piped = "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Software\n"
                              "HKEY_CURRENT_USER\\Software\\Pipe\n"
                              "HKEY_CURRENT_USER\\Software\\Pipe\\v=\"piped\"\n";
    const struct {
        const char* command;
        std::string out;
        int status;
    } cases[] = {
        {"cat x.reg | \"$F\" --hkcu piped -", piped, 0},
        {"cat x.reg | \"$F\" --hkcu piped /dev/stdin", piped, 0},
        {"\"$F\" --hkcu piped - < x.reg", piped, 0},
        {"mkfifo fifo && { cat x.reg > fifo & } && \"$F\" --hkcu piped fifo", piped, 0},
        {"cat h.hiv | \"$F\" --hklm --key-names inside -",
         "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\(standard input)\n"
         "HKEY_LOCAL_MACHINE\\(standard input)\\Inside\n",
         0},
        {"\"$F\" --hklm --key-names inside - < h.hiv",
         "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\(standard input)\n"
         "HKEY_LOCAL_MACHINE\\(standard input)\\Inside\n",
         0},
        {"cat h.hiv | \"$F\" --hkcu --key-names inside --mount HKEY_CURRENT_USER=-",
         "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\Inside\n", 0},
        // Refused at its first bytes, without reading on.
        {"\"$F\" x /dev/zero", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(m_dir / "fifo");
        const Run r = shell(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
    EXPECT_NE(
        shell("\"$F\" x /dev/zero").err.find("/dev/zero: neither a registry hive nor a .reg file"),
        std::string::npos);
}

// A folder of loose hive files is searched as the hives named one by one; a Windows
// folder whose transaction log is a FIFO and whose hive is a link to a device is
// searched without waiting on either, and says what it left out.
TEST_F(SourcesCli, FolderSourcesWaitOnNothingAndNameWhatTheyLeaveOut) {
    RegfBuilder loose;
    loose.ensurePath("Loose");
    write("loose/copied.hiv", loose.build());
    const Run folder = shell("\"$F\" --hklm --key-names loose loose");
    EXPECT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(folder.out, shell("\"$F\" --hklm --key-names loose loose/copied.hiv").out);
    EXPECT_EQ(folder.out, "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\copied.hiv\n"
                          "HKEY_LOCAL_MACHINE\\copied.hiv\\Loose\n");
    // A log of a loose hive that is a FIFO is said once, as the hive's log.
    const Run fifoLog =
        shell("mkfifo loose/copied.hiv.LOG1 && \"$F\" --hklm --key-names loose loose");
    EXPECT_EQ(fifoLog.out, folder.out);
    const std::string leftOut = "loose/copied.hiv.LOG1: a FIFO, not a regular file; left out\n";
    const std::size_t at = fifoLog.err.find(leftOut);
    EXPECT_NE(at, std::string::npos) << fifoLog.err;
    EXPECT_EQ(fifoLog.err.find(leftOut, at + 1), std::string::npos) << fifoLog.err;

    RegfBuilder software;
    software.ensurePath("Soft");
    write("disk/Windows/System32/config/SOFTWARE", software.build(true));
    const Run disk = shell("cd disk/Windows/System32/config && mkfifo SOFTWARE.LOG1 && "
                           "ln -s /dev/zero SYSTEM && cd - >/dev/null && "
                           "\"$F\" --hklm --key-names soft disk");
    EXPECT_NE(disk.status, 124) << "tolmark-find hangs";
    EXPECT_EQ(disk.out, "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\SOFTWARE\n"
                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Soft\n");
    const std::string config = (m_dir / "disk/Windows/System32/config").string();
    for (const std::string& line :
         {config + "/SOFTWARE.LOG1: a FIFO, not a regular file; left out",
          config +
              "/SYSTEM: a link to /dev/zero, a character device, not a regular file; left out"}) {
        EXPECT_NE(disk.err.find(line), std::string::npos) << line << "\n" << disk.err;
    }
}

// Files and folders the user may not read say why, as the system does. Run as a user
// who is not root, since root reads everything.
TEST_F(SourcesCli, UnreadableSourcesGiveTheSystemsReason) {
    const std::optional<std::string> asUser = notRoot();
    if (!asUser) {
        GTEST_SKIP() << "running as root without setpriv: cannot test as another user";
    }
    const std::string reg = write("locked.reg", PipedReg);
    RegfBuilder builder;
    const std::string hive = write("locked.hiv", builder.build());
    fs::create_directories(m_dir / "locked-folder");
    write("prefix/system.reg", "WINE REGISTRY Version 2\n");
    const std::string user = write("prefix/user.reg", "WINE REGISTRY Version 2\n");
    write("unsearchable/system.reg", "WINE REGISTRY Version 2\n");
    for (const std::string& path : {reg, hive, (m_dir / "locked-folder").string(), user}) {
        fs::permissions(path, fs::perms::none);
    }
    fs::permissions(m_dir / "prefix", fs::perms(0755));
    fs::permissions(m_dir / "unsearchable", fs::perms(0644));
    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        {reg, reg + ": cannot open: Permission denied"},
        {hive, hive + ": cannot open: Permission denied"},
        {(m_dir / "locked-folder").string(),
         (m_dir / "locked-folder").string() + ": cannot open: Permission denied"},
        {(m_dir / "prefix").string(), user + ": cannot open: Permission denied"},
        {(m_dir / "unsearchable").string(),
         (m_dir / "unsearchable").string() + ": cannot read the folder: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Run r = shell(*asUser + "\"$F\" x '" + c.source + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tolmark-find: " + c.message + "\n");
    }
}

// A part of a Windows folder the user may not list is named, not passed over: its
// hives would be missing from the search without a word.
TEST_F(SourcesCli, UnlistableFoldersOfAWindowsFolderAreSaid) {
    const std::optional<std::string> asUser = notRoot();
    if (!asUser) {
        GTEST_SKIP() << "running as root without setpriv: cannot test as another user";
    }
    RegfBuilder software;
    software.ensurePath("Soft");
    RegfBuilder user;
    user.ensurePath("Soft");
    for (const char* locked : {"Windows/System32/config", "Users", "Users/carol"}) {
        SCOPED_TRACE(locked);
        const fs::path disk = m_dir / "disk";
        fs::remove_all(disk);
        write("disk/Windows/System32/config/SOFTWARE", software.build());
        write("disk/Users/alice/NTUSER.DAT", user.build());
        write("disk/Users/carol/NTUSER.DAT", user.build());
        fs::permissions(disk / locked, fs::perms::none);
        const Run r = shell(*asUser + "\"$F\" --all-roots --key-names soft disk");
        fs::permissions(disk / locked, fs::perms(0755));
        EXPECT_EQ(r.status, 2);
        const std::string said =
            (disk / locked).string() + ": cannot read the folder: Permission denied; left out";
        EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    }
}

TEST_F(SourcesCli, WhatWasChosenIsSaidWhenNoSourceIsNamed) {
    fs::create_directories(m_dir / "home");
    write("prefix/system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                               "[Software\\\\Chosen] 1\n\"v\"=\"here\"\n");
    const std::string prefix = (m_dir / "prefix").string();
    const struct {
        std::string command;
        std::string said; // a line standard error holds; empty: no such line at all
    } cases[] = {
        {"env -u WINEPREFIX HOME=\"$PWD/home\" \"$F\" --hkcu Wallpaper",
         "tolmark-find: no source named and no Wine prefix found ($WINEPREFIX, ~/.wine): "
         "searching the bundled sample registry, whose keys are examples, not this computer's\n"},
        {"WINEPREFIX=\"$PWD/prefix\" \"$F\" --hklm here",
         "tolmark-find: no source named: searching the Wine prefix " + prefix + " ($WINEPREFIX)\n"},
        {"WINEPREFIX=\"$PWD/prefix\" \"$F\" --hkcu Wallpaper --sample", ""},
        {"env -u WINEPREFIX HOME=\"$PWD/home\" \"$F\" --hklm here prefix", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Run r = shell(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("no source named"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        }
        EXPECT_EQ(r.out.find("no source"), std::string::npos);
    }
}

// A real wineserver for a fresh prefix: the search of the prefix warns that its files
// may be behind.
TEST_F(SourcesCli, ARunningWineserverIsSaid) {
    if (std::system("command -v wineserver >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "wineserver is not installed";
    }
    write("prefix/system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                               "[Software\\\\Live] 1\n");
    const std::string prefix = (m_dir / "prefix").string();
    const Run quiet = shell("\"$F\" --hklm live prefix");
    EXPECT_EQ(quiet.err.find("Wine is running"), std::string::npos) << quiet.err;

    ASSERT_EQ(std::system(("WINEPREFIX='" + prefix + "' wineserver -p5 >/dev/null 2>&1").c_str()),
              0);
    long pid = 0;
    for (int i = 0; i < 100 && !pid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pid = tolmark::registry::runningWineServer(prefix);
    }
    const Run live = shell("\"$F\" --hklm live prefix");
    // Ended and waited for: a server left running would answer for a later prefix that
    // gets this folder's inode.
    std::system(("WINEPREFIX='" + prefix + "' wineserver -k >/dev/null 2>&1; WINEPREFIX='" +
                 prefix + "' wineserver -w >/dev/null 2>&1")
                    .c_str());
    ASSERT_NE(pid, 0) << "the wineserver did not start";
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.err.find("tolmark-find: warning: " + prefix +
                            ": Wine is running in this prefix (wineserver, process " +
                            std::to_string(pid) + ")"),
              std::string::npos)
        << live.err;
}

TEST_F(SourcesCli, AChosenRootThatNoSourceFillsIsSaid) {
    RegfBuilder builder;
    builder.ensurePath("RecentDocs");
    const std::string hive = write("copy.hiv", builder.build());
    const std::string empty = "tolmark-find: HKEY_CURRENT_USER is empty: no source fills it; "
                              "mount a file there with --mount HKEY_CURRENT_USER=FILE\n";
    const struct {
        std::vector<std::string> args;
        int status;
        bool said;
    } cases[] = {
        {{"--hkcu", "RecentDocs", hive}, 1, true},
        {{"--hkcu", "--hklm", "RecentDocs", hive}, 0, true},
        {{"--hklm", "RecentDocs", hive}, 0, false},
        {{"RecentDocs", hive}, 0, false},                // the default roots are not a choice
        {{"--all-roots", "RecentDocs", hive}, 0, false}, // nor is every root
        {{"--hkcu", "RecentDocs", "--mount", "HKEY_CURRENT_USER=" + hive}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream out, err;
        EXPECT_EQ(tolmark::cli::runFind(c.args, out, err), c.status) << err.str();
        EXPECT_EQ(err.str().find(empty) != std::string::npos, c.said) << err.str();
    }
}

} // namespace
