#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry/HiveData.h"
#include "registry/MountRegistry.h"
#include "registry/RegfBuilder.h"
#include "registry/SourceProbe.h"
#include "registry/Sources.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(SourceProbe, KindsOfFileByTheirFirstBytes) {
    const struct {
        std::string head;
        std::optional<SourceKind> kind;
    } cases[] = {
        {"regf\x01\x00\x00\x00", SourceKind::Hive},
        {"CREG\x00\x00\x01\x00", SourceKind::Win9xHive},
        {"REGEDIT4\r\n", SourceKind::RegText},
        {"\r\n  Windows Registry Editor Version 5.00\r\n", SourceKind::RegText},
        {"WINE REGISTRY Version 2\n", SourceKind::RegText},
        {"\xEF\xBB\xBFWindows Registry Editor Version 5.00", SourceKind::RegText},
        {"\xFF\xFE" + utf16le("Windows Registry Editor Version 5.00"), SourceKind::RegText},
        // UTF-16LE without its byte-order mark, as some tools write it.
        {utf16le("Windows Registry Editor Version 5.00\r\n"), SourceKind::RegText},
        {utf16le("\r\nREGEDIT4"), SourceKind::RegText},
        {utf16le("hello, world"), std::nullopt},
        {"regedit4", std::nullopt},
        {"hello", std::nullopt},
        {std::string("\0\0\0\0", 4), std::nullopt},
        {"", std::nullopt},
        {"R", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.head));
        EXPECT_EQ(kindOfFile(c.head), c.kind);
    }
}

TEST(SourceProbe, TheNameABaseBlockGivesItsHive) {
    auto head = [](std::string name) {
        testing::RegfBuilder b;
        b.fileName = std::move(name);
        return b.build().substr(0, ProbeHeadSize);
    };
    const struct {
        std::string head;
        std::string name;
    } cases[] = {
        {head("\\??\\C:\\Users\\tony\\ntuser.dat"), "ntuser.dat"},
        {head("SYSTEM"), "SYSTEM"},
        {head("emRoot\\System32\\Config\\SECURITY"), "SECURITY"},
        {head("C:/hives/SAM"), "SAM"},
        {head("ends with a separator\\"), ""},
        {head(""), ""},
        {head("SYSTEM").substr(0, 0x50), ""}, // cut inside the name
        {"CREG" + std::string(0x100, '\0'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hiveFileName(c.head), c.name) << c.name;
    }
    // All 32 units used, no NUL: the name runs to the end of its field.
    std::string full = head("");
    full.replace(0x30, 64, utf16le(std::string(28, 'x') + "\\SAM"));
    EXPECT_EQ(hiveFileName(full), "SAM");
}

class ProbeFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return (m_dir / name).string();
    }

    tolmark::testing::TestFolder m_folder{"tolmark-probe"};
    const fs::path& m_dir = m_folder.path();
};

TEST_F(ProbeFiles, WhatEachSourceIsAndWhyOneIsRefused) {
    const std::string reg = write("a.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n");
    testing::RegfBuilder builder;
    const std::string hive = write("h.hiv", builder.build());
    const std::string empty = write("empty", "");
    fs::create_directories(m_dir / "prefix");
    write("prefix/user.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(m_dir / "disk/Windows/System32/config");
    fs::create_directories(m_dir / "nothing");
    const struct {
        std::string path;
        std::optional<SourceKind> kind;
        bool contents; // handed on as bytes
        std::string error;
    } cases[] = {
        {reg, SourceKind::RegText, true, ""},
        {hive, SourceKind::Hive, false, ""},
        {(m_dir / "prefix").string(), SourceKind::WinePrefix, false, ""},
        {(m_dir / "disk").string(), SourceKind::WindowsFolder, false, ""},
        {empty, std::nullopt, false,
         empty + ": neither a registry hive nor a .reg file (the file is empty)"},
        {(m_dir / "nothing").string(), std::nullopt, false,
         (m_dir / "nothing").string() +
             ": neither a Wine prefix (no system.reg, user.reg or userdef.reg) nor a Windows "
             "folder (no System32/config) nor a folder of hive files"},
        {(m_dir / "missing").string(), std::nullopt, false,
         (m_dir / "missing").string() + ": no such file or folder"},
        {(m_dir / "a.reg/x").string(), std::nullopt, false,
         (m_dir / "a.reg/x").string() + ": cannot open: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SourceProbe probe;
        std::string error;
        EXPECT_EQ(probeSource(c.path, probe, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(probe.name, c.path);
        if (c.kind) {
            EXPECT_EQ(probe.kind, *c.kind);
            EXPECT_EQ(probe.contents.has_value() || probe.view != nullptr, c.contents);
        }
    }
    SourceProbe whole;
    ASSERT_TRUE(probeSource(reg, whole, nullptr));
    EXPECT_EQ(whole.bytes(), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n");
}

// Hives copied side by side are recognised by their first bytes; their transaction
// logs start as a hive does and are not among them, and nothing that is not a regular
// file is opened to look.
TEST_F(ProbeFiles, AFolderOfLooseHivesListsItsHives) {
    testing::RegfBuilder builder;
    const std::string hive = builder.build();
    std::string log = hive;
    log[0x1C] = 6; // the file type of a transaction log
    fs::create_directories(m_dir / "loose/sub");
    write("loose/SYSTEM", hive);
    write("loose/SYSTEM.LOG1", log);
    write("loose/ntuser.dat", hive);
    write("loose/notes.txt", "a hive list\n");
    write("loose/sub/SOFTWARE", hive);
    ASSERT_EQ(::mkfifo((m_dir / "loose/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_dir / "loose/zero");
    SourceProbe probe;
    std::string error;
    EXPECT_TRUE(probeSource((m_dir / "loose").string(), probe, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(probe.kind, SourceKind::HiveFolder);
    EXPECT_EQ(probe.hiveFiles, (std::vector<std::string>{(m_dir / "loose/SYSTEM").string(),
                                                         (m_dir / "loose/ntuser.dat").string()}));
    EXPECT_EQ(probe.notRegular, (std::vector<std::string>{(m_dir / "loose/fifo").string(),
                                                          (m_dir / "loose/zero").string()}));

    fs::create_directories(m_dir / "logs");
    write("logs/SYSTEM.LOG1", log);
    SourceProbe logs;
    EXPECT_FALSE(probeSource((m_dir / "logs").string(), logs, &error));
    EXPECT_NE(error.find("nor a folder of hive files"), std::string::npos) << error;
}

TEST_F(ProbeFiles, Utf16RegFileWithoutByteOrderMarkIsSearched) {
    const std::string path =
        write("nobom.reg", utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\NoMark]\r\n\"v\"=\"found\"\r\n"));
    OpenedRegistry opened;
    std::string error;
    ASSERT_TRUE(openSources({{path, std::nullopt}}, {}, opened, &error)) << error;
    Handle key = NullHandle;
    ASSERT_EQ(openPath(*opened.registry, HKEY_CURRENT_USER, "Software\\NoMark", key),
              ERROR_SUCCESS);
    EXPECT_EQ(testing::valueTexts(*opened.registry, key), std::vector<std::string>{"v=found"});
    opened.registry->closeKey(key);
}

// A hive through a pipe is read no further than its header states (and no further
// than its header when the header is refused): a stream of garbage behind it is not
// held in memory.
TEST(SourceProbe, AHiveOnStandardInputIsReadAsFarAsItsHeaderStates) {
    const std::string hive = testing::RegfBuilder().build();
    const struct {
        const char* stream;
        std::string head;
        std::size_t kept;
    } cases[] = {
        {"regf and zeros", "regf", 4096},
        {"a hive and garbage after it", hive, hive.size()},
    };
    std::signal(SIGPIPE, SIG_IGN); // the writer meets a reader that stopped
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int savedInput = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        std::thread writer([&c, out = fds[1]] {
            std::string bytes = c.head;
            bytes.resize(c.head.size() + (16u << 20), '\0');
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t put = ::write(out, bytes.data() + at, bytes.size() - at);
                if (put <= 0) {
                    break;
                }
                at += static_cast<std::size_t>(put);
            }
            ::close(out);
        });
        SourceProbe probe;
        std::string error;
        EXPECT_TRUE(probeSource("-", probe, &error)) << error;
        ::dup2(savedInput, 0); // the pipe's reading end closes: the writer stops
        ::close(savedInput);
        writer.join();
        ASSERT_TRUE(probe.contents);
        EXPECT_EQ(probe.contents->size(), c.kept);
    }
}

} // namespace
} // namespace tolmark::registry
