#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "registry/WindowsLayout.h"
#include "support/Notices.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;

// The layout is worked out from names alone: every file here is empty.
class Layout : public ::testing::Test {
protected:
    void touch(const fs::path& relative) {
        fs::create_directories((m_dir / relative).parent_path());
        std::ofstream(m_dir / relative) << "";
    }

    // The layout of a Windows folder, which must be one.
    static WindowsLayout layoutOf(const std::string& folder) {
        WindowsLayout layout;
        std::string error;
        EXPECT_TRUE(windowsFolderLayout(folder, layout, &error)) << error;
        return layout;
    }

    // Each mount as "file relative to the disk -> key [user, current user's key]".
    std::vector<std::string> describe(const WindowsLayout& layout) {
        std::vector<std::string> out;
        for (const HiveMount& m : layout.hives) {
            std::string line =
                fs::path(m.file).lexically_relative(m_dir / "disk").generic_string() + " -> " +
                m.key;
            if (!m.user.empty()) {
                line += " [" + m.user + ", " + m.currentUserKey + "]";
            }
            EXPECT_FALSE(m.required) << line;
            out.push_back(line);
        }
        return out;
    }

    tolmark::testing::TestFolder m_folder{"tolmark-layout"};
    const fs::path& m_dir = m_folder.path();
};

TEST_F(Layout, MachineHivesProfilesAndClasses) {
    // Names in the case a mounted disk may show them.
    for (const char* file :
         {"Windows/system32/Config/SOFTWARE", "Windows/system32/Config/system",
          "Windows/system32/Config/SAM", "Windows/system32/Config/DEFAULT",
          "Windows/system32/Config/SOFTWARE.LOG1", "Windows/system32/Config/COMPONENTS",
          "Users/alice/NTUSER.DAT", "Users/alice/AppData/Local/Microsoft/Windows/UsrClass.dat",
          "Users/bob/ntuser.dat", "Users/Default/NTUSER.DAT", "Users/carol/Documents/notes.txt"}) {
        touch(fs::path("disk") / file);
    }
    fs::create_directories(m_dir / "disk/Users/Public");
    // A folder called NTUSER.DAT is no hive.
    fs::create_directories(m_dir / "disk/Users/dave/NTUSER.DAT");
    const std::vector<std::string> expected = {
        "Windows/system32/Config/SOFTWARE -> HKEY_LOCAL_MACHINE\\SOFTWARE",
        "Windows/system32/Config/system -> HKEY_LOCAL_MACHINE\\SYSTEM",
        "Windows/system32/Config/SAM -> HKEY_LOCAL_MACHINE\\SAM",
        "Windows/system32/Config/DEFAULT -> HKEY_USERS\\.DEFAULT",
        "Users/Default/NTUSER.DAT -> HKEY_USERS\\Default [Default, HKEY_CURRENT_USER]",
        "Users/alice/NTUSER.DAT -> HKEY_USERS\\alice [alice, HKEY_CURRENT_USER]",
        "Users/alice/AppData/Local/Microsoft/Windows/UsrClass.dat -> HKEY_USERS\\alice_Classes "
        "[alice, HKEY_CURRENT_USER\\Software\\Classes]",
        "Users/bob/ntuser.dat -> HKEY_USERS\\bob [bob, HKEY_CURRENT_USER]",
    };
    for (const char* start : {"disk", "disk/Windows", "disk/Windows/", "disk/Windows/."}) {
        SCOPED_TRACE(start);
        WindowsLayout layout;
        std::string error;
        EXPECT_TRUE(windowsFolderLayout((m_dir / start).string(), layout, &error)) << error;
        EXPECT_TRUE(layout.leftOut.empty());
        EXPECT_EQ(describe(layout), expected);
    }
}

TEST_F(Layout, OlderProfilesAndFoldersThatAreNotWindows) {
    touch("disk/WINDOWS/System32/config/software");
    touch("disk/Documents and Settings/joe/NTUSER.DAT");
    touch("disk/Documents and Settings/joe/Local Settings/Application Data/Microsoft/Windows/"
          "UsrClass.dat");
    EXPECT_EQ(describe(layoutOf((m_dir / "disk").string())),
              (std::vector<std::string>{
                  "WINDOWS/System32/config/software -> HKEY_LOCAL_MACHINE\\SOFTWARE",
                  "Documents and Settings/joe/NTUSER.DAT -> HKEY_USERS\\joe [joe, "
                  "HKEY_CURRENT_USER]",
                  "Documents and Settings/joe/Local Settings/Application "
                  "Data/Microsoft/Windows/UsrClass.dat -> HKEY_USERS\\joe_Classes [joe, "
                  "HKEY_CURRENT_USER\\Software\\Classes]",
              }));

    touch("plain/Users/x/NTUSER.DAT");
    WindowsLayout none;
    std::string error;
    EXPECT_FALSE(windowsFolderLayout((m_dir / "plain").string(), none, &error));
    EXPECT_TRUE(none.hives.empty());
    EXPECT_EQ(error, (m_dir / "plain").string() + ": not a Windows folder (no System32/config)");
}

TEST(CurrentUser, TheNamedUserElseTheOnlyRealOne) {
    const struct {
        std::vector<std::string> users;
        std::optional<std::string> wanted;
        std::optional<std::string> chosen;
        std::string warning;
        std::string error;
    } cases[] = {
        {{"Default", "alice", "Public"}, std::nullopt, "alice", "", ""},
        {{"alice", "bob"}, "BOB", "bob", "", ""},
        {{"alice", "Default"}, "default", "Default", "", ""},
        {{"alice", "bob", "Default"},
         std::nullopt,
         std::nullopt,
         "D: several users (alice, bob, Default); HKEY_CURRENT_USER is left empty, choose one "
         "with --user NAME",
         ""},
        {{"Default", "All Users", "Default User"}, std::nullopt, std::nullopt, "", ""},
        {{}, std::nullopt, std::nullopt, "", ""},
        {{"alice", "bob"},
         "carol",
         std::nullopt,
         "",
         "D: no user called carol (users: alice, bob)"},
        {{}, "carol", std::nullopt, "", "D: no user called carol (no user profiles found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.users) + " " + c.wanted.value_or("-"));
        std::optional<std::string> user;
        std::vector<Notice> said;
        std::string error;
        EXPECT_EQ(chooseCurrentUser("D", c.users, c.wanted, user, said, &error), c.error.empty());
        EXPECT_EQ(user, c.chosen);
        EXPECT_EQ(tolmark::testing::messagesOf(said, Notice::Kind::Warning),
                  c.warning.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.warning});
        EXPECT_EQ(said.size(), c.warning.empty() ? 0u : 1u);
        EXPECT_EQ(error, c.error);
    }
}

TEST(CurrentUser, WhereWindowsMountsAHiveItsHeaderNames) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"ntuser.dat", "HKEY_CURRENT_USER"},
        {"NTUSER.DAT", "HKEY_CURRENT_USER"},
        {"UsrClass.dat", "HKEY_CURRENT_USER\\Software\\Classes"},
        {"SYSTEM", "HKEY_LOCAL_MACHINE\\SYSTEM"},
        {"software", "HKEY_LOCAL_MACHINE\\SOFTWARE"},
        {"SAM", "HKEY_LOCAL_MACHINE\\SAM"},
        {"SECURITY", "HKEY_LOCAL_MACHINE\\SECURITY"},
        {"DEFAULT", "HKEY_USERS\\.DEFAULT"},
        {"Amcache.hve", ""},
        {"BCD", ""},
        {"SYSTEM.sav", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowsKeyOfHive(c.name), c.key) << c.name;
    }
}

} // namespace
} // namespace tolmark::registry
