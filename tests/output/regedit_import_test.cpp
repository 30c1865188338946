// The regedit file of the hostile names imported by Wine's own regedit into a fresh
// prefix: exactly the hits it can carry arrive (strings of odd length with every byte),
// and nothing a name forged (a Run entry, a deleted key) does. Skipped where Wine is not installed.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "HostileTree.h"
#include "output/Escape.h"
#include "output/Output.h"
#include "output/RegPrinter.h"
#include "registry/RegFile.h"
#include "support/TestFolder.h"

namespace {

using namespace tolmark;
using namespace tolmark::registry;
using namespace std::string_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` with the prefix, quietly, without the installers of Mono and Gecko
// and without menu entries, and with a home of its own inside the test's folder.
// What Wine prints goes to `log`, for the failure message.
int inPrefix(const std::filesystem::path& prefix, const std::string& command,
             const std::filesystem::path& log) {
    const std::string home = (prefix.parent_path() / "home").string();
    const std::string line = "HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                             "/.config' XDG_DATA_HOME='" + home + "/.local/share' WINEPREFIX='" +
                             prefix.string() +
                             "' WINEDEBUG=-all "
                             "WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' "
                             "timeout 240 " +
                             command + " >>'" + log.string() + "' 2>&1";
    return std::system(line.c_str());
}

TEST(RegeditImport, WineRegeditFindsExactlyTheHitsTheFileCarries) {
    if (std::system("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "wine is not installed";
    }
    tolmark::testing::TestFolder folder("tolmark-regedit");
    const std::filesystem::path prefix = folder.path() / "prefix";
    const std::filesystem::path file = folder.path() / "hits.reg";
    {
        const engine::HitTree tree = tolmark::testing::hostileTree();
        output::StringOutput out;
        output::RegPrinter printer(out);
        ASSERT_TRUE(engine::replayTree(tree, printer));
        std::ofstream(file, std::ios::binary) << out.text();
    }
    // A wineserver is found by the device and inode of its prefix: one left running for
    // another test's prefix, since removed, would answer for this folder if it got the
    // same inode. Such a server is ended before the prefix is used.
    const std::filesystem::path log = folder.path() / "wine.log";
    std::filesystem::create_directories(prefix);
    inPrefix(prefix, "wineserver -k", log);
    inPrefix(prefix, "wineserver -w", log);
    // A first start of Wine that fails at once (its server not yet answering) is tried
    // once more; what both printed is shown if the second fails too.
    const std::string import = "wine regedit /S '" + file.string() + "'";
    if (inPrefix(prefix, import, log) != 0) {
        inPrefix(prefix, "wineserver -k", log);
        inPrefix(prefix, "wineserver -w", log);
        ASSERT_EQ(inPrefix(prefix, import, log), 0) << readFile(log);
    }
    // The server writes the registry files when it ends.
    ASSERT_EQ(inPrefix(prefix, "wineserver -w", log), 0) << readFile(log);

    MemoryRegistry user;
    RegLoadReport report;
    std::string error;
    ASSERT_TRUE(loadRegText(readFile(prefix / "user.reg"), "user.reg", user, report, &error))
        << error;
    MemoryRegistry::Key& root = *user.root(HKEY_CURRENT_USER);
    EXPECT_NE(MemoryRegistry::findPath(root, "Software\\Wine"), nullptr) << "no key deleted";
    const MemoryRegistry::Key* run =
        MemoryRegistry::findPath(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_TRUE(run == nullptr || run->values.empty()) << "no Run entry planted";

    MemoryRegistry::Key* evidence = MemoryRegistry::findPath(root, "Software\\Evidence");
    ASSERT_NE(evidence, nullptr);
    std::set<std::string> keyNames, valueNames, expectedKeys, expectedValues;
    for (const auto& sub : evidence->subkeys) {
        keyNames.insert(sub->name);
    }
    EXPECT_EQ(keyNames, (std::set<std::string>{"Keys", "Strings", "Values"}));
    // Each string of odd length arrives with its type. Wine's regedit ends a REG_SZ or
    // REG_EXPAND_SZ given as bytes with a NUL unit of its own when its last whole unit is
    // none, written over the odd byte; a REG_MULTI_SZ keeps every byte the file holds.
    MemoryRegistry::Key* strings = MemoryRegistry::findPath(*evidence, "Strings");
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->values.size(), tolmark::testing::hostileStrings().size());
    for (const auto& s : tolmark::testing::hostileStrings()) {
        SCOPED_TRACE(s.what);
        const auto found =
            std::find_if(strings->values.begin(), strings->values.end(),
                         [&](const MemoryRegistry::Value& v) { return v.name() == s.name; });
        ASSERT_NE(found, strings->values.end());
        EXPECT_EQ(found->type, s.type);
        if (s.type == REG_MULTI_SZ) {
            EXPECT_EQ(found->data(), tolmark::testing::handedOut(s));
        }
    }
    MemoryRegistry::Key* keys = MemoryRegistry::findPath(*evidence, "Keys");
    MemoryRegistry::Key* values = MemoryRegistry::findPath(*evidence, "Values");
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(values, nullptr);
    keyNames.clear();
    for (const auto& sub : keys->subkeys) {
        keyNames.insert(sub->name);
        ASSERT_EQ(sub->values.size(), 1u) << output::escapeControls(sub->name);
        EXPECT_EQ(sub->values[0].name(), "v");
        EXPECT_EQ(sub->values[0].data(), "x"s + '\0');
        EXPECT_TRUE(sub->subkeys.empty());
    }
    for (const auto& value : values->values) {
        valueNames.insert(std::string(value.name()));
        EXPECT_EQ(value.data(), std::string(value.name()) + '\0')
            << output::escapeControls(value.name());
    }
    for (const auto& h : tolmark::testing::hostileNames()) {
        if (h.regKey) {
            expectedKeys.insert(h.utf8);
        }
        if (h.regValue) {
            expectedValues.insert(h.utf8);
        }
    }
    const auto escaped = [](const std::set<std::string>& names) {
        std::string out;
        for (const std::string& name : names) {
            out += output::escapeControls(name) + "\n";
        }
        return out;
    };
    EXPECT_EQ(escaped(keyNames), escaped(expectedKeys));
    EXPECT_EQ(escaped(valueNames), escaped(expectedValues));
}

} // namespace
