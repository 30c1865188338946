// Which file a key or value came from, in a registry composed of hives and .reg
// files: each hive's records are its file's; .reg files merged into one tree give a
// key the file that made it first and a value the file that set it last; a key that
// trees mounted at one key each hold names every file, the one that wins first.
#include <fstream>

#include <gtest/gtest.h>

#include "registry/MemoryRegistry.h"
#include "registry/MountRegistry.h"
#include "registry/RegFile.h"
#include "registry/RegfBuilder.h"
#include "registry/Sources.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The files of the key at `path` (value `value`, or the key itself when null).
Names sourcesOf(Registry& r, Handle root, std::string_view path, const char* value = nullptr) {
    Handle key = NullHandle;
    EXPECT_EQ(openPath(r, root, path, key), ERROR_SUCCESS) << path;
    std::uint32_t index = KeyItself;
    if (value) {
        std::string name, data;
        std::uint32_t type = 0;
        for (index = 0; r.enumValue(key, index, name, type, data) == ERROR_SUCCESS; ++index) {
            if (name == value) {
                break;
            }
        }
    }
    std::vector<std::uint32_t> sources;
    r.recordSources(key, index, sources);
    r.closeKey(key);
    Names names;
    for (const std::uint32_t source : sources) {
        EXPECT_LT(source, r.sourceCount());
        names.emplace_back(r.sourceName(source));
    }
    return names;
}

class RecordSources : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = (m_folder.path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string hive(const std::string& name,
                     std::initializer_list<std::pair<const char*, const char*>> values) {
        testing::RegfBuilder b;
        for (const auto& [path, value] : values) {
            b.addString(b.ensurePath(path), value, "x");
        }
        const std::string path = (m_folder.path() / name).string();
        b.writeTo(path);
        return path;
    }
    tolmark::testing::TestFolder m_folder{"tolmark-record-sources"};
};

TEST_F(RecordSources, HivesAndMergedRegFilesTellTheirFiles) {
    const std::string machine = hive("machine.hiv", {{"Classes\\.txt", "machine"}, {"Acme", "v"}});
    const std::string user = hive("user.hiv", {{"Software\\Classes\\.txt", "user"}});
    const std::string one = file("one.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared]\r\n"
                                            "\"first\"=\"1\"\r\n\"both\"=\"old\"\r\n");
    const std::string two = file("two.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared]\r\n"
                                            "\"both\"=\"new\"\r\n\"second\"=\"2\"\r\n@=hex:\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared\\Later]\r\n");
    OpenedRegistry opened;
    std::string error;
    ASSERT_TRUE(openSources({{one, std::nullopt},
                             {machine, "HKEY_LOCAL_MACHINE\\SOFTWARE"},
                             {two, std::nullopt},
                             {user, "HKEY_CURRENT_USER"}},
                            {}, opened, &error))
        << error;
    Registry& r = *opened.registry;
    EXPECT_EQ(r.sourceCount(), 4u);

    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme"), Names{machine});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "v"), Names{machine});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SOFTWARE"), Names{machine});

    // Merged .reg files: the key is the first file's, each value the one that set it.
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared"), Names{one});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared", "first"), Names{one});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared", "both"), Names{two});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared", "second"), Names{two});
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared", ""), Names{two}); // no bytes
    EXPECT_EQ(sourcesOf(r, HKEY_LOCAL_MACHINE, "SYSTEM\\Shared\\Later"), Names{two});

    // HKEY_CLASSES_ROOT lays the user's classes over the machine's: a key both hold is
    // both files', the user's first; each value its own file's.
    EXPECT_EQ(sourcesOf(r, HKEY_CLASSES_ROOT, ".txt"), (Names{user, machine}));
    EXPECT_EQ(sourcesOf(r, HKEY_CLASSES_ROOT, ".txt", "user"), Names{user});
    EXPECT_EQ(sourcesOf(r, HKEY_CLASSES_ROOT, ".txt", "machine"), Names{machine});

    // A root of no file, and handles that are not open, tell nothing.
    EXPECT_EQ(sourcesOf(r, HKEY_USERS, ""), Names{});
    std::vector<std::uint32_t> none;
    r.recordSources(0x1234, KeyItself, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(RecordSources, OneRegFileIsOneSourceAndTheSameFileAgainAddsNone) {
    MemoryRegistry memory;
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:00000001\r\n";
    RegLoadReport report;
    ASSERT_TRUE(loadRegText(text, "a.reg", memory, report, nullptr));
    ASSERT_TRUE(loadRegText(text, "a.reg", memory, report, nullptr));
    EXPECT_EQ(memory.sourceCount(), 1u);
    EXPECT_EQ(sourcesOf(memory, HKEY_CURRENT_USER, "A", "v"), Names{"a.reg"});
    // Keys made before any file (the roots) come from none.
    EXPECT_EQ(sourcesOf(memory, HKEY_CURRENT_USER, ""), Names{});
}

} // namespace
} // namespace tolmark::registry
