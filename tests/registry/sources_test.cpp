#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry/HiveData.h"
#include "registry/LogBuilder.h"
#include "registry/MountRegistry.h"
#include "registry/RegfBuilder.h"
#include "registry/Sources.h"
#include "support/Notices.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;
using testing::RegfBuilder;
using testing::subkeyNames;
using testing::valueTexts;

using Names = std::vector<std::string>;

// What opening the sources gave, with what it said as the user reads it.
struct Opened : OpenedRegistry {
    bool ok = false;
    std::string error; // why it failed
    Names warnings;    // the warnings' lines, in the order they were met
    Names notes;       // the notes' lines
};

Opened attempt(const std::vector<Source>& sources, const SourceOptions& options = {}) {
    Opened opened;
    opened.ok = openSources(sources, options, opened, &opened.error);
    opened.warnings = tolmark::testing::messagesOf(opened.notices, Notice::Kind::Warning);
    opened.notes = tolmark::testing::messagesOf(opened.notices, Notice::Kind::Note);
    return opened;
}

// A temporary folder per test; every fixture file is made inside it.
class Sources : public ::testing::Test {
protected:
    // Writes a hive of string values: each entry is "Key\\Path" or "Key\\Path=name:text".
    // `fileName` is the name the hive's base block gives it.
    std::string hive(const fs::path& relative, std::initializer_list<std::string_view> entries,
                     bool dirty = false, std::string fileName = {}) {
        RegfBuilder b;
        b.fileName = std::move(fileName);
        for (std::string_view entry : entries) {
            const std::size_t equals = entry.find('=');
            const int key = b.ensurePath(entry.substr(0, equals));
            if (equals != std::string_view::npos) {
                const std::string_view value = entry.substr(equals + 1);
                const std::size_t colon = value.find(':');
                b.addString(key, std::string(value.substr(0, colon)), value.substr(colon + 1));
            }
        }
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        b.writeTo(path, dirty);
        return path.string();
    }

    // Writes at `log` a transaction log for the dirty hive at `hivePath` that grows it
    // past the end of its file by one bin of free space.
    static void growingLog(const std::string& hivePath, const fs::path& log) {
        const std::string bytes = testing::readBytes(hivePath);
        const auto bins = static_cast<std::uint32_t>(bytes.size() - 4096);
        std::string bin(4096, '\0');
        bin.replace(0, 4, "hbin");
        testing::putLe32(bin, 4, bins);
        testing::putLe32(bin, 8, 4096);
        testing::putLe32(bin, 0x20, 4096 - 0x20);
        std::ofstream(log, std::ios::binary)
            << testing::newFormatLog(bytes, 6, {{6, bins + 4096, {{bins, bin}}}});
    }

    // A link in the temporary folder to a file of the shared data set.
    std::string link(const fs::path& relative, const std::string& target) {
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
        return path.string();
    }

    Opened open(const std::vector<Source>& sources, const SourceOptions& options = {}) {
        Opened opened = attempt(sources, options);
        EXPECT_TRUE(opened.ok) << opened.error;
        EXPECT_TRUE(opened.registry) << opened.error;
        return opened;
    }

    tolmark::testing::TestFolder m_folder{"tolmark-sources"};
    const fs::path m_dir = m_folder.path();
};

Handle openKey(Registry& r, Handle root, std::string_view path) {
    Handle key = NullHandle;
    EXPECT_EQ(openPath(r, root, path, key), ERROR_SUCCESS) << path;
    return key;
}

Names subkeysAt(Registry& r, Handle root, std::string_view path) {
    const Handle key = openKey(r, root, path);
    Names names = subkeyNames(r, key);
    r.closeKey(key);
    return names;
}

Names valuesAt(Registry& r, Handle root, std::string_view path) {
    const Handle key = openKey(r, root, path);
    Names values = valueTexts(r, key);
    r.closeKey(key);
    return values;
}

TEST_F(Sources, HiveFileIsLoadedUnderLocalMachineByItsFileName) {
    const std::string path = hive("Plain.hiv", {"Software\\Vendor=Name:value"});
    Opened opened = open({{path, std::nullopt}});
    Registry& r = *opened.registry;
    EXPECT_EQ(subkeyNames(r, HKEY_LOCAL_MACHINE), Names{"Plain.hiv"});
    EXPECT_EQ(valuesAt(r, HKEY_LOCAL_MACHINE, "Plain.hiv\\Software\\Vendor"), Names{"Name=value"});
    for (Handle root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CURRENT_CONFIG}) {
        std::uint32_t count = 9;
        EXPECT_EQ(r.queryInfoKey(root, count), ERROR_SUCCESS);
        EXPECT_EQ(count, 0u);
    }
    std::uint32_t count = 0;
    EXPECT_EQ(r.queryInfoKey(HKEY_DYN_DATA, count), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(opened.warnings.empty());
    EXPECT_NE(opened.description.find("Plain.hiv"), std::string::npos);
}

// A hive named alone whose base block names it as one of Windows' own goes where
// Windows mounts it; --mount, an unknown name, or a place another source holds
// already keep it under HKEY_LOCAL_MACHINE by its file name.
TEST_F(Sources, AHiveNamedAloneGoesWhereItsBaseBlockSaysWindowsPutsIt) {
    const struct {
        std::string embedded;
        std::optional<std::string> mountKey;
        std::string key; // where the hive's "Inside" key is found
    } cases[] = {
        {"\\??\\C:\\Users\\x\\ntuser.dat", std::nullopt, "HKEY_CURRENT_USER"},
        {"NTUSER.DAT", std::nullopt, "HKEY_CURRENT_USER"},
        {"ocal\\Microsoft\\Windows\\UsrClass.dat", std::nullopt,
         "HKEY_CURRENT_USER\\Software\\Classes"},
        {"SYSTEM", std::nullopt, "HKEY_LOCAL_MACHINE\\SYSTEM"},
        {"emRoot\\System32\\Config\\SECURITY", std::nullopt, "HKEY_LOCAL_MACHINE\\SECURITY"},
        {"/mnt/c/Windows/System32/config/software", std::nullopt, "HKEY_LOCAL_MACHINE\\SOFTWARE"},
        {"\\??\\UNC\\host\\tmp\\DEFAULT", std::nullopt, "HKEY_USERS\\.DEFAULT"},
        {"\\AppCompat\\Programs\\Amcache.hve", std::nullopt, "HKEY_LOCAL_MACHINE\\copy.hiv"},
        {"ntuser.dat.bak", std::nullopt, "HKEY_LOCAL_MACHINE\\copy.hiv"},
        {"", std::nullopt, "HKEY_LOCAL_MACHINE\\copy.hiv"},
        {"ntuser.dat", "HKEY_USERS\\S-1-5-21-9", "HKEY_USERS\\S-1-5-21-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.embedded);
        const std::string path = hive("copy.hiv", {"Inside=v:found"}, false, c.embedded);
        Opened opened = open({{path, c.mountKey}});
        ASSERT_TRUE(opened.registry);
        const std::size_t slash = c.key.find('\\');
        const Handle root = rootHandleByName(c.key.substr(0, slash));
        const std::string below =
            slash == std::string::npos ? "Inside" : c.key.substr(slash + 1) + "\\Inside";
        EXPECT_EQ(valuesAt(*opened.registry, root, below), Names{"v=found"});
        EXPECT_NE(opened.description.find(path + " at " + c.key), std::string::npos)
            << opened.description;
    }

    // The user's classes are also HKEY_CLASSES_ROOT.
    const std::string classes =
        hive("classes.hiv", {".txt=Content Type:text/plain"}, false, "\\Windows\\UsrClass.dat");
    Opened withClasses = open({{classes, std::nullopt}});
    EXPECT_EQ(valuesAt(*withClasses.registry, HKEY_CLASSES_ROOT, ".txt"),
              Names{"Content Type=text/plain"});

    // A second SYSTEM does not merge into the first.
    const std::string first = hive("a/SYSTEM", {"First"}, false, "SYSTEM");
    const std::string second = hive("b/SYSTEM.old", {"Second"}, false, "SYSTEM");
    Opened two = open({{first, std::nullopt}, {second, std::nullopt}});
    EXPECT_EQ(subkeyNames(*two.registry, HKEY_LOCAL_MACHINE), (Names{"SYSTEM", "SYSTEM.old"}));
    EXPECT_EQ(subkeysAt(*two.registry, HKEY_LOCAL_MACHINE, "SYSTEM"), Names{"First"});
    ASSERT_EQ(two.warnings.size(), 1u);
    EXPECT_EQ(two.warnings[0], second + ": the hive calls itself SYSTEM, but another source is "
                                        "already at HKEY_LOCAL_MACHINE\\SYSTEM; it goes under "
                                        "HKEY_LOCAL_MACHINE\\SYSTEM.old");
}

// Real hives name themselves in their base blocks: a SYSTEM hive named alone is the
// machine's SYSTEM, so HKEY_CURRENT_CONFIG is composed from it too.
TEST_F(Sources, RealHivesNamedAloneGoWhereWindowsPutsThem) {
    const struct {
        const char* file;
        Handle root;
        const char* path; // a key that must be there
    } cases[] = {
        {"regipy-SYSTEM", HKEY_LOCAL_MACHINE, "SYSTEM\\Select"},
        {"regipy-SYSTEM", HKEY_CURRENT_CONFIG, "System"},
        {"Win11-NTUSER.DAT", HKEY_CURRENT_USER, "Environment"},
        {"regipy-UsrClass.dat", HKEY_CLASSES_ROOT, "CLSID"},
        {"plaso-SAM", HKEY_LOCAL_MACHINE, "SAM\\SAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = testing::hivePath(c.file);
        REQUIRE_SHARED_FILE(path);
        Opened opened = open({{path, std::nullopt}});
        ASSERT_TRUE(opened.registry);
        Handle key = NullHandle;
        EXPECT_EQ(openPath(*opened.registry, c.root, c.path, key), ERROR_SUCCESS);
        opened.registry->closeKey(key);
    }
}

TEST_F(Sources, MountPutsAHiveAtAnyKeyOrAsAWholeRoot) {
    const std::string user = hive("NTUSER.DAT", {"Software\\App=Theme:dark", "Console"});
    const std::string other = hive("other", {"Inner"});
    Opened opened = open(
        {*parseMount("HKEY_CURRENT_USER=" + user), *parseMount("HKU\\S-1-5-21-7\\Extra=" + other)});
    Registry& r = *opened.registry;
    EXPECT_EQ(subkeyNames(r, HKEY_CURRENT_USER), (Names{"Software", "Console"})); // as stored
    EXPECT_EQ(valuesAt(r, HKEY_CURRENT_USER, "software\\app"), Names{"Theme=dark"});
    EXPECT_EQ(subkeyNames(r, HKEY_USERS), Names{"S-1-5-21-7"});
    EXPECT_EQ(subkeysAt(r, HKEY_USERS, "S-1-5-21-7\\Extra"), Names{"Inner"});
    EXPECT_TRUE(subkeyNames(r, HKEY_LOCAL_MACHINE).empty());
}

TEST_F(Sources, ClassesRootLaysTheUsersClassesOverTheMachines) {
    const std::string software = hive(
        "SOFTWARE", {"Classes\\.txt=Content Type:text/plain", "Classes\\.txt=PerceivedType:text",
                     "Classes\\txtfile\\shell\\open", "Classes\\MachineOnly"});
    const std::string user = hive("NTUSER.DAT", {"Software\\Classes\\.txt=Content Type:text/user",
                                                 "Software\\Classes\\UserOnly"});
    Opened opened = open({{software, "HKEY_LOCAL_MACHINE\\SOFTWARE"}, {user, "HKEY_CURRENT_USER"}});
    Registry& r = *opened.registry;
    EXPECT_EQ(subkeyNames(r, HKEY_CLASSES_ROOT),
              (Names{".txt", "MachineOnly", "txtfile", "UserOnly"}));
    EXPECT_EQ(valuesAt(r, HKEY_CLASSES_ROOT, ".txt"),
              (Names{"Content Type=text/user", "PerceivedType=text"}));
    EXPECT_EQ(subkeysAt(r, HKEY_CLASSES_ROOT, "txtfile\\shell"), Names{"open"});
    // The same keys stay where they are.
    EXPECT_EQ(valuesAt(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.txt"),
              (Names{"Content Type=text/plain", "PerceivedType=text"}));
}

TEST_F(Sources, CurrentConfigFollowsTheControlSetSelectNames) {
    RegfBuilder b;
    const int select = b.ensurePath("Select");
    b.addValue(select, "Current", REG_DWORD, std::string("\x02\0\0\0", 4), true);
    b.addValue(select, "Default", REG_DWORD, std::string("\x01\0\0\0", 4), true);
    b.ensurePath("ControlSet001\\Hardware Profiles\\Current\\FromSet1");
    b.ensurePath("ControlSet002\\Hardware Profiles\\Current\\FromSet2");
    b.writeTo(m_dir / "SYSTEM");
    Opened opened = open({{(m_dir / "SYSTEM").string(), "HKEY_LOCAL_MACHINE\\SYSTEM"}});
    EXPECT_EQ(subkeyNames(*opened.registry, HKEY_CURRENT_CONFIG), Names{"FromSet2"});

    // Saved to disk, a hive lacks the "Current" link: CurrentConfig names the profile.
    RegfBuilder saved;
    const int savedSelect = saved.ensurePath("Select");
    saved.addValue(savedSelect, "Current", REG_DWORD, std::string("\x01\0\0\0", 4), true);
    const int idConfig = saved.ensurePath("ControlSet001\\Control\\IDConfigDB");
    saved.addValue(idConfig, "CurrentConfig", REG_DWORD, std::string("\x02\0\0\0", 4), true);
    saved.ensurePath("ControlSet001\\Hardware Profiles\\0001\\First");
    saved.ensurePath("ControlSet001\\Hardware Profiles\\0002\\Second");
    saved.writeTo(m_dir / "SYSTEM.saved");
    Opened fromDisk = open({{(m_dir / "SYSTEM.saved").string(), "HKLM\\SYSTEM"}});
    EXPECT_EQ(subkeyNames(*fromDisk.registry, HKEY_CURRENT_CONFIG), Names{"Second"});

    // A SYSTEM hive loaded under another name is not the machine's SYSTEM.
    Opened elsewhere = open({{(m_dir / "SYSTEM.saved").string(), std::nullopt}});
    EXPECT_TRUE(subkeyNames(*elsewhere.registry, HKEY_CURRENT_CONFIG).empty());
}

TEST_F(Sources, WindowsFolderLayout) {
    // Names in the case a mounted disk may show them.
    const fs::path config = "disk/Windows/system32/Config";
    hive(config / "SOFTWARE", {"Classes\\.txt=Content Type:text/plain", "Microsoft"});
    hive(config / "system", {"Select=Current:x", "ControlSet001\\Hardware Profiles\\Current\\Cfg"});
    hive(config / "SAM", {"SAM\\Domains"});
    hive(config / "DEFAULT", {"Control Panel"});
    hive("disk/Users/alice/NTUSER.DAT", {"Software\\Classes", "Environment=TEMP:alice"});
    hive("disk/Users/alice/AppData/Local/Microsoft/Windows/UsrClass.dat",
         {".txt=Content Type:text/alice", "AliceClass"});
    hive("disk/Users/bob/ntuser.dat", {"Environment=TEMP:bob"}, true);
    hive("disk/Users/Default/NTUSER.DAT", {"Template"});
    fs::create_directories(m_dir / "disk/Users/Public");

    for (const char* start : {"disk", "disk/Windows", "disk/Windows/"}) {
        SCOPED_TRACE(start);
        const std::string folder = (m_dir / start).string();
        Opened opened = open({{folder, std::nullopt}}, {std::string("ALICE")});
        Registry& r = *opened.registry;
        EXPECT_EQ(subkeyNames(r, HKEY_LOCAL_MACHINE), (Names{"SAM", "SOFTWARE", "SYSTEM"}));
        EXPECT_EQ(subkeyNames(r, HKEY_USERS),
                  (Names{".DEFAULT", "alice", "alice_Classes", "bob", "Default"}));
        EXPECT_EQ(valuesAt(r, HKEY_CURRENT_USER, "Environment"), Names{"TEMP=alice"});
        // UsrClass.dat is the user's Software\Classes and lies over the machine's classes.
        EXPECT_EQ(subkeysAt(r, HKEY_CURRENT_USER, "Software\\Classes"),
                  (Names{".txt", "AliceClass"}));
        EXPECT_EQ(subkeyNames(r, HKEY_CLASSES_ROOT), (Names{".txt", "AliceClass"}));
        EXPECT_EQ(valuesAt(r, HKEY_CLASSES_ROOT, ".txt"), Names{"Content Type=text/alice"});
        // Select\Current is not a DWORD here, so there is no current configuration.
        EXPECT_TRUE(subkeyNames(r, HKEY_CURRENT_CONFIG).empty());
        ASSERT_EQ(opened.dirtyFiles.size(), 1u);
        EXPECT_NE(opened.dirtyFiles[0].find("bob"), std::string::npos);
    }

    // Two real users and no choice: HKEY_CURRENT_USER stays empty, with a note.
    const std::string disk = (m_dir / "disk").string();
    Opened unchosen = open({{disk, std::nullopt}});
    EXPECT_TRUE(subkeyNames(*unchosen.registry, HKEY_CURRENT_USER).empty());
    const auto note =
        std::find_if(unchosen.warnings.begin(), unchosen.warnings.end(),
                     [](const std::string& w) { return w.find("--user") != std::string::npos; });
    EXPECT_NE(note, unchosen.warnings.end());

    const Opened nobody = attempt({{disk, std::nullopt}}, {std::string("carol")});
    EXPECT_FALSE(nobody.ok);
    EXPECT_FALSE(nobody.registry);
    EXPECT_NE(nobody.error.find("no user called carol"), std::string::npos) << nobody.error;
    EXPECT_NE(nobody.error.find("alice, bob"), std::string::npos) << nobody.error;

    // --user without a Windows folder changes nothing, and says so.
    const std::string lone = hive("lone.hiv", {"Key"});
    Opened noFolder = open({{lone, std::nullopt}}, {std::string("alice")});
    EXPECT_EQ(noFolder.warnings, Names{"--user alice chooses a user of a Windows folder, and no "
                                       "Windows folder was named: it changes nothing"});
    for (const std::string& warning :
         open({{disk, std::nullopt}}, {std::string("alice")}).warnings) {
        EXPECT_EQ(warning.find("changes nothing"), std::string::npos) << warning;
    }

    // With one real user left, that user is HKEY_CURRENT_USER.
    fs::remove_all(m_dir / "disk/Users/bob");
    Opened only = open({{disk, std::nullopt}});
    EXPECT_EQ(valuesAt(*only.registry, HKEY_CURRENT_USER, "Environment"), Names{"TEMP=alice"});
}

TEST_F(Sources, RejectedSourcesNameTheFileAndTheProblem) {
    fs::create_directories(m_dir / "empty");
    std::ofstream(m_dir / "text.txt") << "hello\n";
    const std::string aHive = hive("a.hiv", {"x"});
    const struct {
        Source source;
        std::string why;
    } cases[] = {
        {{(m_dir / "missing").string(), std::nullopt}, "no such file or folder"},
        {{(m_dir / "empty").string(), std::nullopt}, "neither a Wine prefix"},
        {{(m_dir / "text.txt").string(), std::nullopt}, "neither a registry hive nor a .reg file"},
        {{aHive, "HKEY_NOWHERE\\x"}, "HKEY_NOWHERE\\x: not a key of this registry"},
        {{aHive, "HKEY_DYN_DATA\\x"}, "HKEY_DYN_DATA\\x: not a key of this registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.path);
        const Opened opened = attempt({c.source});
        EXPECT_FALSE(opened.ok);
        EXPECT_FALSE(opened.registry);
        EXPECT_NE(opened.error.find(c.why), std::string::npos) << opened.error;
        if (!c.source.mountKey) {
            EXPECT_TRUE(opened.error.starts_with(c.source.path + ": ")) << opened.error;
        }
    }
    const struct {
        const char* file;
        const char* why;
    } shared[] = {
        {"GarbageHive", "bad checksum"},
        {"USER.DAT", "Windows 9x"},
        {"NotAHive", "neither a registry hive nor a .reg file"},
    };
    for (const auto& c : shared) {
        const std::string path = testing::hivePath(c.file);
        if (!fs::exists(path)) {
            continue;
        }
        SCOPED_TRACE(c.file);
        const Opened opened = attempt({{path, std::nullopt}});
        EXPECT_FALSE(opened.ok);
        EXPECT_FALSE(opened.registry);
        EXPECT_TRUE(opened.error.starts_with(path + ": ")) << opened.error;
        EXPECT_NE(opened.error.find(c.why), std::string::npos) << opened.error;
    }
}

TEST_F(Sources, DirtyHiveIsNotedOnceEvenWhenMountedTwice) {
    const std::string path = hive("Dirty.dat", {"Key"}, true);
    Opened opened = open({{path, "HKEY_CURRENT_USER"}, {path, "HKEY_USERS\\me"}});
    EXPECT_EQ(opened.dirtyFiles, Names{path});
    ASSERT_EQ(opened.warnings.size(), 1u);
    EXPECT_TRUE(opened.warnings[0].starts_with(path + ": ")) << opened.warnings[0];
    EXPECT_NE(opened.warnings[0].find("dirty"), std::string::npos);
    EXPECT_EQ(subkeyNames(*opened.registry, HKEY_CURRENT_USER), Names{"Key"});
    EXPECT_EQ(subkeysAt(*opened.registry, HKEY_USERS, "me"), Names{"Key"});
}

// The real dirty hives with their logs beside them (named in any case): read with the
// logs replayed, each gains keys and values and the replay is said once as a note;
// with the logs turned off, each reads as it stands, as the manifest counts it.
TEST_F(Sources, DirtyHivesAreReadWithTheirLogsReplayedUnlessTurnedOff) {
    int seen = 0;
    for (const auto& row : testing::readManifest()) {
        if (!row.file.starts_with("logs/") || row.keys < 0) {
            continue;
        }
        SCOPED_TRACE(row.file);
        const std::string path = (testing::sharedData() / row.file).string();
        const std::vector<Source> sources{{path, "HKEY_LOCAL_MACHINE\\hive"}};
        SourceOptions asItStands;
        asItStands.applyLogs = false;
        Opened stale = open(sources, asItStands);
        const auto before = testing::walkAll(*stale.registry, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(before.keys, 1 + row.keys); // HKEY_LOCAL_MACHINE; the root is the mount key
        EXPECT_EQ(before.values, row.values);
        EXPECT_EQ(stale.dirtyFiles, Names{path});
        EXPECT_TRUE(stale.notes.empty());

        Opened replayed = open(sources);
        const auto after = testing::walkAll(*replayed.registry, HKEY_LOCAL_MACHINE);
        EXPECT_GT(after.keys, before.keys);
        EXPECT_GT(after.values, before.values);
        EXPECT_TRUE(replayed.dirtyFiles.empty());
        ASSERT_EQ(replayed.notes.size(), 1u);
        EXPECT_TRUE(replayed.notes[0].starts_with(path + ": ")) << replayed.notes[0];
        EXPECT_NE(replayed.notes[0].find(" log entries applied from "), std::string::npos)
            << replayed.notes[0];
        ++seen;
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found: " << testing::sharedData();
    }
}

// Opens the sources on a thread of their own. One that is still opening after ten
// seconds is a failure; the FIFOs it may wait on are then opened for writing and
// closed, again and again until it is done, so that it reads their end and the suite
// goes on.
Opened openWithin(const std::vector<Source>& sources, const std::vector<fs::path>& fifos) {
    auto opening = std::async(std::launch::async, [&] { return attempt(sources); });
    if (opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "opening the sources hangs";
        do {
            for (const fs::path& fifo : fifos) {
                if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                    ::close(fd);
                }
            }
        } while (opening.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
    }
    return opening.get();
}

bool said(const Opened& opened, const std::string& line) {
    return std::find(opened.warnings.begin(), opened.warnings.end(), line) != opened.warnings.end();
}

// A Windows folder written to hang or mislead its reader: hives and logs that are
// FIFOs or devices are left out, each named, without waiting on them; a link out of
// the disk is named with where it leads.
TEST_F(Sources, AWindowsFolderReadsOnlyRegularFilesAndSaysWhereLinksLead) {
    const fs::path disk = m_dir / "disk";
    const fs::path config = disk / "Windows/System32/config";
    hive("disk/Windows/System32/config/SOFTWARE", {"Soft"});
    link("disk/Windows/System32/config/SYSTEM", "/dev/zero");
    fs::create_directories(disk / "Users/bob");
    ASSERT_EQ(::mkfifo((config / "SAM").c_str(), 0600), 0);
    const std::string planted = hive("elsewhere/NTUSER.DAT", {"Planted"});
    link("disk/Users/eve/NTUSER.DAT", planted);
    hive("disk/Users/bob/NTUSER.DAT", {"Bob"}, true);
    const fs::path bobLog = disk / "Users/bob/NTUSER.DAT.LOG1";
    ASSERT_EQ(::mkfifo(bobLog.c_str(), 0600), 0);
    std::ofstream(m_dir / "elsewhere/NTUSER.DAT.LOG2") << "not a log";
    link("disk/Users/bob/NTUSER.DAT.LOG2", (m_dir / "elsewhere/NTUSER.DAT.LOG2").string());

    Opened opened = openWithin({{disk.string(), std::nullopt}}, {config / "SAM", bobLog});
    ASSERT_TRUE(opened.registry) << opened.error;
    for (const std::string& line : {
             (config / "SYSTEM").string() +
                 ": a link to /dev/zero, a character device, not a regular file; left out",
             (config / "SAM").string() + ": a FIFO, not a regular file; left out",
             (disk / "Users/eve/NTUSER.DAT").string() + ": a link that leads out of " +
                 disk.string() + ", to " + planted + "; read from there",
             bobLog.string() + ": a FIFO, not a regular file; left out",
             (disk / "Users/bob/NTUSER.DAT.LOG2").string() + ": a link that leads out of " +
                 disk.string() + ", to " + (m_dir / "elsewhere/NTUSER.DAT.LOG2").string() +
                 "; read from there",
         }) {
        EXPECT_TRUE(said(opened, line)) << line;
    }
    EXPECT_TRUE(opened.damaged());
    EXPECT_EQ(subkeyNames(*opened.registry, HKEY_LOCAL_MACHINE), Names{"SOFTWARE"});
    EXPECT_EQ(subkeysAt(*opened.registry, HKEY_USERS, "eve"), Names{"Planted"});
    EXPECT_EQ(subkeysAt(*opened.registry, HKEY_USERS, "bob"), Names{"Bob"});
}

// A Wine prefix whose files are a FIFO and a device: both are named and left out, and
// nothing waits on them.
TEST_F(Sources, AWinePrefixReadsOnlyRegularFiles) {
    const fs::path prefix = m_dir / "prefix";
    fs::create_directories(prefix);
    std::ofstream(prefix / "user.reg")
        << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-1\n\n"
           "[Software\\\\Mine] 1\n";
    link("prefix/system.reg", "/dev/zero");
    ASSERT_EQ(::mkfifo((prefix / "wineserver").c_str(), 0600), 0);
    Opened opened = openWithin({{prefix.string(), std::nullopt}}, {prefix / "wineserver"});
    ASSERT_TRUE(opened.registry) << opened.error;
    EXPECT_TRUE(said(opened, (prefix / "system.reg").string() +
                                 ": a link to /dev/zero, a character device, not a regular "
                                 "file; left out"));
    EXPECT_TRUE(
        said(opened, (prefix / "wineserver").string() + ": a FIFO, not a regular file; left out"));
    EXPECT_EQ(subkeysAt(*opened.registry, HKEY_CURRENT_USER, "Software"), Names{"Mine"});
}

// A folder of hives copied side by side opens each hive as if it were named on its
// own: the same places, descriptions, warnings and notes; what is not a regular file
// is named and left out.
TEST_F(Sources, AFolderOfLooseHivesOpensEachAsIfNamedAlone) {
    const std::string system = hive("loose/SYSTEM", {"Select"}, false, "SYSTEM");
    const std::string user = hive("loose/ntuser.dat", {"Software\\Mine"}, false, "ntuser.dat");
    const std::string extra = hive("loose/extra.hiv", {"Extra"}, true);
    const fs::path fifo = m_dir / "loose/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Opened named = open({{system, std::nullopt}, {extra, std::nullopt}, {user, std::nullopt}});
    Opened folder = openWithin({{(m_dir / "loose").string(), std::nullopt}}, {fifo});
    ASSERT_TRUE(folder.registry) << folder.error;
    EXPECT_EQ(folder.description, named.description);
    Names warnings = named.warnings;
    warnings.insert(warnings.begin(), fifo.string() + ": a FIFO, not a regular file; left out");
    EXPECT_EQ(folder.warnings, warnings);
    EXPECT_EQ(folder.notes, named.notes);
    EXPECT_EQ(folder.dirtyFiles, Names{extra});
    Registry& r = *folder.registry;
    EXPECT_EQ(subkeyNames(r, HKEY_LOCAL_MACHINE), (Names{"extra.hiv", "SYSTEM"}));
    EXPECT_EQ(subkeysAt(r, HKEY_CURRENT_USER, "Software"), Names{"Mine"});
}

// Hive files named together are opened at once, and what each says is said in the
// order they were named, as when they are opened one by one.
TEST_F(Sources, SeveralHivesAreOpenedTogetherAndSpeakInTheirOrder) {
    std::vector<Source> sources;
    Names expected;
    for (const char* name : {"d", "b", "c", "a", "e"}) {
        const std::string path = hive(std::string("many/") + name, {"Software\\K=v:1"}, true);
        sources.push_back({path, "HKEY_LOCAL_MACHINE\\" + std::string(name)});
        expected.push_back(path);
    }
    Opened opened = open(sources);
    EXPECT_EQ(opened.dirtyFiles, expected);
    ASSERT_EQ(opened.warnings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(opened.warnings[i].starts_with(expected[i] + ": the hive is dirty"))
            << opened.warnings[i];
    }
    EXPECT_EQ(subkeysAt(*opened.registry, HKEY_LOCAL_MACHINE, ""),
              (Names{"a", "b", "c", "d", "e"}));
}

// Logs that grow a hive past the end of its file: the hive is read grown, with what it
// held, and its file is left as it was.
TEST_F(Sources, ALogThatGrowsTheHiveIsReplayedPastTheEndOfItsFile) {
    const std::string path = hive("g/HIVE", {"Software\\A=v:1", "Software\\B"}, true);
    const std::string bytes = testing::readBytes(path);
    growingLog(path, m_dir / "g/HIVE.LOG1");
    const std::vector<Source> sources{{path, "HKEY_LOCAL_MACHINE\\g"}};
    Opened replayed = open(sources);
    ASSERT_EQ(replayed.notes.size(), 1u);
    EXPECT_NE(replayed.notes[0].find("1 log entry applied from HIVE.LOG1"), std::string::npos)
        << replayed.notes[0];
    ASSERT_EQ(replayed.hives.size(), 1u);
    EXPECT_EQ(replayed.hives[0]->bytes().size(), bytes.size() + 4096);
    SourceOptions asItStands;
    asItStands.applyLogs = false;
    Opened stale = open(sources, asItStands);
    const auto grown = testing::walkAll(*replayed.registry, HKEY_LOCAL_MACHINE);
    const auto before = testing::walkAll(*stale.registry, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(grown.keys, before.keys);
    EXPECT_EQ(grown.values, before.values);
    EXPECT_EQ(testing::readBytes(path), bytes);
}

// What opening says comes in the order it was met, whatever its kind, each notice
// naming the file it concerns.
TEST_F(Sources, NoticesComeInTheOrderMetAndNameTheirFiles) {
    const std::string dirty = hive("d/HIVE", {"Software\\D"}, true);
    const std::string logged = hive("g/HIVE", {"Software\\A=v:1"}, true);
    growingLog(logged, m_dir / "g/HIVE.LOG1");
    const Opened opened =
        open({{dirty, "HKEY_LOCAL_MACHINE\\d"}, {logged, "HKEY_LOCAL_MACHINE\\g"}});
    ASSERT_EQ(opened.notices.size(), 2u);
    EXPECT_EQ(opened.notices[0].kind, Notice::Kind::Warning);
    EXPECT_EQ(opened.notices[0].file, dirty);
    EXPECT_TRUE(opened.notices[0].message.starts_with(dirty + ": the hive is dirty"))
        << opened.notices[0].message;
    EXPECT_EQ(opened.notices[1].kind, Notice::Kind::Note);
    EXPECT_EQ(opened.notices[1].file, logged);
    EXPECT_TRUE(opened.notices[1].message.starts_with(logged + ": 1 log entry applied"))
        << opened.notices[1].message;
}

// A dirty hive whose log cannot help is said once, with why; without a log it gets
// the plain dirty warning; with one that can, only the note of what was applied.
TEST_F(Sources, ADirtyHiveIsSaidOnceWhateverItsLogsHold) {
    const std::string path = hive("a/HIVE", {"Software\\A=v:1"}, true);
    const std::string bytes = testing::readBytes(path);
    std::ofstream(m_dir / "a/hive.log1", std::ios::binary)
        << testing::newFormatLog(bytes, 1, {{1, 4096, {{0, bytes.substr(4096, 4096)}}}});
    const struct {
        const char* name;
        bool withLog;
        const char* says;
    } cases[] = {
        {"stale log", true, "its logs hold nothing to apply (hive.log1: no log entry newer"},
        {"no log", false, "the hive is dirty (it has changes in transaction logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withLog) {
            fs::remove(m_dir / "a/hive.log1");
        }
        Opened opened = open({{path, std::nullopt}});
        ASSERT_EQ(opened.warnings.size(), 1u) << opened.warnings.back();
        EXPECT_TRUE(opened.warnings[0].starts_with(path + ": ")) << opened.warnings[0];
        EXPECT_NE(opened.warnings[0].find(c.says), std::string::npos) << opened.warnings[0];
        EXPECT_EQ(opened.dirtyFiles, Names{path});
        EXPECT_TRUE(opened.notes.empty());
    }
}

TEST_F(Sources, ParseMount) {
    const struct {
        const char* argument;
        std::optional<std::pair<std::string, std::string>> expected; // key, file
    } cases[] = {
        {"HKEY_CURRENT_USER=NTUSER.DAT", {{"HKEY_CURRENT_USER", "NTUSER.DAT"}}},
        {"HKLM\\Soft=/mnt/c/a=b.hiv", {{"HKLM\\Soft", "/mnt/c/a=b.hiv"}}},
        {"NTUSER.DAT", std::nullopt},
        {"=NTUSER.DAT", std::nullopt},
        {"HKEY_CURRENT_USER=", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto parsed = parseMount(c.argument);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->mountKey, c.expected->first);
            EXPECT_EQ(parsed->path, c.expected->second);
        }
    }
}

TEST_F(Sources, DefaultSourceIsTheWinePrefixThenHomeWineThenTheSample) {
    fs::create_directories(m_dir / "home/.wine");
    fs::create_directories(m_dir / "bare");
    const std::string home = (m_dir / "home").string();
    const std::string bare = (m_dir / "bare").string();
    auto paths = [](const std::vector<Source>& sources) {
        Names out;
        for (const Source& s : sources) {
            out.push_back(s.path);
        }
        return out;
    };
    EXPECT_EQ(paths(defaultSources("/some/prefix", home.c_str())), Names{"/some/prefix"});
    // ~/.wine counts only when it holds system.reg.
    EXPECT_TRUE(defaultSources(nullptr, home.c_str()).empty());
    std::ofstream(m_dir / "home/.wine/system.reg") << "WINE REGISTRY Version 2\n";
    EXPECT_EQ(paths(defaultSources(nullptr, home.c_str())), Names{(m_dir / "home/.wine").string()});
    EXPECT_EQ(paths(defaultSources("", home.c_str())), Names{(m_dir / "home/.wine").string()});
    EXPECT_TRUE(defaultSources(nullptr, bare.c_str()).empty());
    EXPECT_TRUE(defaultSources(nullptr, nullptr).empty());
}

// Every hive of the data set that opens, mounted together under HKEY_LOCAL_MACHINE by
// file name: the walk of HKEY_LOCAL_MACHINE sees each hive's manifest counts plus one
// mount key apiece, and no file changes by a byte.
TEST_F(Sources, AllHivesTogetherCountAsTheManifestAndStayUnchanged) {
    std::vector<Source> sources;
    long keys = 1; // HKEY_LOCAL_MACHINE itself
    long values = 0;
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& row : testing::readManifest()) {
        if (row.opens && row.file.starts_with("hives/") && row.keys >= 0) {
            const fs::path path = testing::sharedData() / row.file;
            sources.push_back({path.string(), "HKEY_LOCAL_MACHINE\\" + path.filename().string()});
            keys += row.keys;
            values += row.values;
            before.emplace_back(path, testing::readBytes(path));
        }
    }
    if (sources.empty()) {
        GTEST_SKIP() << "shared registry data not found: " << testing::sharedData();
    }
    Opened opened = open(sources);
    const auto counts = testing::walkAll(*opened.registry, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(counts.keys, keys);
    EXPECT_EQ(counts.values, values);
    EXPECT_EQ(subkeyNames(*opened.registry, HKEY_LOCAL_MACHINE).size(), sources.size());
    opened.registry.reset();
    for (const auto& [path, bytes] : before) {
        EXPECT_TRUE(testing::readBytes(path) == bytes) << path << " changed";
    }
}

// A Windows disk made of real hives (links in the temporary folder).
TEST_F(Sources, WindowsFolderOfRealHivesCountsEveryHive) {
    const struct {
        const char* target;
        const char* at;
    } files[] = {
        {"regipy-SYSTEM", "Windows/System32/config/SYSTEM"},
        {"dfwinreg-SECURITY", "Windows/System32/config/SECURITY"},
        {"plaso-SAM", "Windows/System32/config/SAM"},
        {"Win11-NTUSER.DAT", "Users/w11/NTUSER.DAT"},
        {"regipy-UsrClass.dat", "Users/w11/AppData/Local/Microsoft/Windows/UsrClass.dat"},
    };
    std::map<std::string, long> keysOf;
    for (const auto& row : testing::readManifest()) {
        keysOf[row.file] = row.keys;
    }
    for (const auto& f : files) {
        const std::string target = testing::hivePath(f.target);
        REQUIRE_SHARED_FILE(target);
        link(fs::path("disk") / f.at, target);
    }
    Opened opened = open({{(m_dir / "disk").string(), std::nullopt}});
    Registry& r = *opened.registry;
    const long machineKeys = keysOf["hives/regipy-SYSTEM"] + keysOf["hives/dfwinreg-SECURITY"] +
                             keysOf["hives/plaso-SAM"];
    EXPECT_EQ(testing::walkAll(r, HKEY_LOCAL_MACHINE).keys, 1 + machineKeys);
    // HKEY_USERS: the user's hive and classes under their names.
    EXPECT_EQ(subkeyNames(r, HKEY_USERS), (Names{"w11", "w11_Classes"}));
    EXPECT_EQ(testing::walkAll(r, HKEY_USERS).keys,
              1 + keysOf["hives/Win11-NTUSER.DAT"] + keysOf["hives/regipy-UsrClass.dat"]);
    // HKEY_CURRENT_CONFIG from the real SYSTEM hive: Select\Current is 1 and
    // IDConfigDB's CurrentConfig is 1.
    const Names profile =
        subkeysAt(r, HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Hardware Profiles\\0001");
    EXPECT_FALSE(profile.empty());
    EXPECT_EQ(subkeyNames(r, HKEY_CURRENT_CONFIG), profile);
    // No SOFTWARE hive: HKEY_CLASSES_ROOT is the user's classes alone.
    EXPECT_EQ(subkeyNames(r, HKEY_CLASSES_ROOT),
              subkeyNames(r, [&] { return openKey(r, HKEY_USERS, "w11_Classes"); }()));
}

// Keys a Wine file holds: every section's path and the keys on the way to it, and
// its root; the manifest counts sections only.
long wineKeyCount(const std::string& path) {
    std::set<std::string> keys;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("[") || line.rfind(']') == std::string::npos) {
            continue;
        }
        std::string key = line.substr(1, line.rfind(']') - 1);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (std::size_t at = key.find("\\\\"); at != std::string::npos;
             at = key.find("\\\\", at + 2)) {
            keys.insert(key.substr(0, at));
        }
        keys.insert(key);
    }
    return static_cast<long>(keys.size()) + 1;
}

// A Wine prefix made of the data set's files: system.reg is HKEY_LOCAL_MACHINE,
// user.reg HKEY_CURRENT_USER and HKEY_USERS\SID, userdef.reg HKEY_USERS\.Default.
TEST_F(Sources, WinePrefixOfRealFiles) {
    std::map<std::string, testing::ManifestRow> rows;
    for (const auto& row : testing::readManifest()) {
        rows[row.file] = row;
    }
    for (const char* name : {"system", "user", "userdef"}) {
        const std::string target = testing::regPath(std::string("wine8-default-") + name + ".reg");
        REQUIRE_SHARED_FILE(target);
        link(fs::path("prefix") / (std::string(name) + ".reg"), target);
    }
    Opened opened = open({{(m_dir / "prefix").string(), std::nullopt}});
    Registry& r = *opened.registry;
    const auto machine = testing::walkAll(r, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(machine.keys, wineKeyCount(testing::regPath("wine8-default-system.reg")));
    EXPECT_EQ(machine.values, rows["reg/wine8-default-system.reg"].values);
    const auto user = testing::walkAll(r, HKEY_CURRENT_USER);
    EXPECT_EQ(user.keys, wineKeyCount(testing::regPath("wine8-default-user.reg")));
    EXPECT_EQ(user.values, rows["reg/wine8-default-user.reg"].values);

    const Names users = subkeyNames(r, HKEY_USERS);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0], ".Default");
    EXPECT_TRUE(users[1].starts_with("S-1-5-21-")) << users[1];
    const Handle sid = openKey(r, HKEY_USERS, users[1]);
    const auto underUsers = testing::walkAll(r, sid);
    r.closeKey(sid);
    EXPECT_EQ(underUsers.keys, user.keys);
    EXPECT_EQ(underUsers.values, user.values);
    // Wine's classes live in HKEY_LOCAL_MACHINE\Software\Classes; the view shows them.
    EXPECT_EQ(subkeyNames(r, HKEY_CLASSES_ROOT),
              subkeysAt(r, HKEY_LOCAL_MACHINE, "Software\\Classes"));
    EXPECT_FALSE(subkeyNames(r, HKEY_CLASSES_ROOT).empty());
}

TEST_F(Sources, RegExportsAndHivesComposeOneRegistry) {
    const fs::path reg = m_dir / "export.reg";
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Exported]\r\n\"v\"=\"1\"\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Classes\\.ext]\r\n@=\"user\"\r\n";
    const std::string h = hive("Loaded", {"Inside"});
    Opened opened = open({{reg.string(), std::nullopt}, {h, std::nullopt}});
    Registry& r = *opened.registry;
    EXPECT_EQ(subkeyNames(r, HKEY_LOCAL_MACHINE), (Names{"Loaded", "SOFTWARE"}));
    EXPECT_EQ(valuesAt(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\Exported"), Names{"v=1"});
    EXPECT_EQ(subkeyNames(r, HKEY_CLASSES_ROOT), Names{".ext"});

    // Exports alone keep their keys exactly where their paths say.
    Opened alone = open({{reg.string(), std::nullopt}});
    EXPECT_TRUE(subkeyNames(*alone.registry, HKEY_CLASSES_ROOT).empty());
}

// Whatever the sources, the registry they make can be forked for a walk on several
// threads, and a fork made before a walk answers as the registry does.
TEST_F(Sources, EveryComposedRegistryForksAndItsForkAnswersAlike) {
    const std::string loaded = hive("Loaded", {"Inside=v:1", "Inside\\Deeper"});
    const fs::path config = "disk/Windows/System32/config";
    hive(config / "SOFTWARE", {"Classes\\.txt=Content Type:text/plain"});
    hive(config / "SYSTEM", {"Select"});
    const std::string reg = (m_dir / "export.reg").string();
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Exported]\r\n\"v\"=\"1\"\r\n";
    fs::create_directories(m_dir / "prefix");
    std::ofstream(m_dir / "prefix" / "system.reg")
        << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
           "[Software\\\\Classes\\\\.wine] 1700000000\n@=\"w\"\n";
    const struct {
        const char* name;
        std::vector<Source> sources;
    } cases[] = {
        {"hive", {{loaded, std::nullopt}}},
        {"mounted hive", {{loaded, "HKEY_CURRENT_USER\\Here"}}},
        {"export", {{reg, std::nullopt}}},
        {"export and hive", {{reg, std::nullopt}, {loaded, std::nullopt}}},
        {"Windows folder", {{(m_dir / "disk").string(), std::nullopt}}},
        {"Wine prefix", {{(m_dir / "prefix").string(), std::nullopt}}},
        {"sample", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened = open(c.sources);
        ASSERT_TRUE(opened.registry);
        Forking* protocol = forking(*opened.registry);
        ASSERT_TRUE(protocol);
        auto fork = protocol->fork();
        ASSERT_TRUE(fork);
        const Names expected = testing::walkRootAnswers(*opened.registry);
        EXPECT_GT(expected.size(), 10u);
        EXPECT_EQ(testing::walkRootAnswers(*fork), expected);
    }
}

TEST_F(Sources, NoSourceOpensTheSampleRegistry) {
    Opened opened = open({});
    EXPECT_EQ(opened.description, "the sample registry");
    EXPECT_GT(testing::walkAll(*opened.registry, HKEY_LOCAL_MACHINE).keys, 100);
}

} // namespace
} // namespace tolmark::registry
