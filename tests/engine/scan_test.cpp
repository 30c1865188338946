#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Scan.h"
#include "registry/MemoryRegistry.h"
#include "registry/MountRegistry.h"
#include "support/FaultRegistry.h"
#include "support/ForwardingRegistry.h"
#include "support/TestRegistry.h"

using namespace tolmark::engine;
using namespace tolmark::registry;
using tolmark::testing::dword;
using tolmark::testing::key;
using tolmark::testing::sz;
using tolmark::testing::value;

namespace {

// A scan window that records what the engine asked of it. Its TogglePause behaves
// like the real one: the first call pauses, the next resumes and re-enters the driver.
class TestWindow final : public ScanWindow {
public:
    Scan* scan = nullptr;
    int pumps = 0;
    std::function<void(int)> onPump;
    bool autoStopBox = false;
    bool paused = false;
    bool minimized = false;
    int restores = 0;
    int completions = 0;
    std::vector<std::string> messages;

    void pump() override {
        ++pumps;
        if (onPump) {
            onPump(pumps);
        }
    }
    void togglePause() override {
        if (!paused) {
            paused = true;
            scan->setPauseRequested(true);
        } else {
            paused = false;
            scan->setPauseRequested(false);
            scan->scanMajorKeys();
        }
    }
    bool autoStop() override { return autoStopBox; }
    bool isMinimized() override { return minimized; }
    void restoreAndForeground() override {
        ++restores;
        minimized = false;
    }
    void showCompletion() override { ++completions; }
    void showMessage(const std::string& text) override { messages.push_back(text); }
};

SearchOptions onlyRoot(Root root) {
    SearchOptions options;
    options.roots[static_cast<int>(root)] = true;
    return options;
}

SearchOptions allRoots() {
    SearchOptions options;
    options.roots.fill(true);
    options.roots[static_cast<int>(Root::DynData)] = false;
    return options;
}

using NodeRow = std::tuple<std::string, std::string, int, std::int32_t, bool>;

std::vector<NodeRow> rows(const HitTree& tree) {
    std::vector<NodeRow> out;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeNode& n = tree[i];
        out.emplace_back(n.key, n.text, n.image, n.parent, n.expanded);
    }
    return out;
}

std::vector<std::string> paths(const HitTree& tree) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        out.push_back(tree.fullPath(i));
    }
    return out;
}

struct Outcome {
    std::vector<NodeRow> nodes;
    ScanCounters counters;
    std::int32_t progress = 0;
    int completions = 0;
    int stops = 0;
};

// Runs a scan to its end. `pauseAt` decides, per pump number, whether to press PAUSE there;
// each stop is resumed with "Find Next", after `check` has looked at the stopped state.
Outcome runScan(Registry& reg, const std::string& text, SearchOptions options, bool autoStop,
                std::function<bool(int)> pauseAt = {},
                std::function<void(const Scan&)> check = {}) {
    TestWindow window;
    Session session;
    Scan scan(reg, window, session, text, options);
    window.scan = &scan;
    window.autoStopBox = autoStop;
    if (pauseAt) {
        window.onPump = [&](int n) {
            if (pauseAt(n) && !window.paused) {
                window.togglePause();
            }
        };
    }
    EXPECT_TRUE(scan.setUp());
    Outcome out;
    DriverResult result = scan.scanMajorKeys();
    while (result == DriverResult::Paused) {
        ++out.stops;
        EXPECT_TRUE(window.paused);
        if (check) {
            check(scan);
        }
        window.togglePause(); // "Find Next"
        result = scan.finished() ? DriverResult::Finished : DriverResult::Paused;
        if (!scan.finished() && !window.paused) {
            ADD_FAILURE() << "driver returned without finishing or pausing";
            break;
        }
    }
    EXPECT_TRUE(window.messages.empty()) << window.messages.front();
    out.nodes = rows(scan.tree());
    out.counters = scan.counters();
    out.progress = scan.progressValue();
    out.completions = window.completions;
    return out;
}

// Several shapes: wide and shallow, deep, values on a root, an empty root, keys that
// cannot be opened, the program's own settings key.
void buildMixed(MemoryRegistry& reg) {
    value(reg, "HKEY_CLASSES_ROOT\\.txt", "", REG_SZ, sz("txtfile"));
    value(reg, "HKEY_CLASSES_ROOT\\txtfile\\shell\\open\\command", "", REG_EXPAND_SZ,
          sz("%SystemRoot%\\notepad.exe %1"));
    key(reg, "HKEY_CLASSES_ROOT\\Notepad.Document");
    value(reg, "HKEY_USERS\\.DEFAULT\\Software\\Notepad", "Font", REG_SZ, sz("Lucida"));
    value(reg, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Pad",
          REG_SZ, sz("C:\\notepad.exe"));
    value(reg, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "x",
          REG_DWORD, dword(31));
    key(reg, "HKEY_LOCAL_MACHINE\\SYSTEM\\Secret\\Notepad below secret");
    value(reg, "HKEY_CURRENT_USER", "root value notepad", REG_BINARY, "\x01\x02");
    value(reg, "HKEY_CURRENT_USER\\Software\\tolmark\\main", "sf1", REG_SZ, sz("notepad"));
    value(reg, "HKEY_CURRENT_USER\\Software\\tolmarks", "sf1", REG_SZ, sz("notepad"));
    std::string path = "HKEY_CURRENT_USER\\Deep";
    for (int i = 0; i < 12; ++i) {
        path += "\\L" + std::to_string(i) + (i % 4 == 3 ? "notepad" : "");
        value(reg, path, "v", REG_MULTI_SZ, std::string("notepad\0b\0\0", 11));
        value(reg, path, "w", REG_SZ, sz("other"));
    }
    value(reg, "HKEY_CURRENT_USER\\Notepad", "NOTEPAD", REG_SZ, sz("notepad"));
    value(reg, "HKEY_CURRENT_USER\\Notepad", "Q", 11, "\x01notepad");
}

TEST(Scan, ContinuousScanFindsKeysValuesAndBuildsTheTree) {
    MemoryRegistry mem;
    buildMixed(mem);
    FaultRegistry reg(mem);
    reg.inject(Call::OpenKey, "HKEY_LOCAL_MACHINE\\SYSTEM\\Secret", ERROR_ACCESS_DENIED);
    TestWindow window;
    Session session;
    Scan scan(reg, window, session, "notepad", allRoots());
    window.scan = &scan;
    ASSERT_TRUE(scan.setUp());
    ASSERT_EQ(scan.majorKeys().size(), 6u); // entry 0 and five roots; HKEY_DYN_DATA not selected
    EXPECT_EQ(scan.majorKeys()[2].name, "HKEY_USERS");
    EXPECT_EQ(scan.subKeyTotal(), 3 + 1 + 2 + 3 + 0);
    EXPECT_EQ(scan.scanMajorKeys(), DriverResult::Finished);
    EXPECT_EQ(window.completions, 1);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(scan.progressValue(), scan.subKeyTotal());
    EXPECT_EQ(reg.openHandleCount(), 0u) << "every opened key is closed";

    const std::vector<std::string> expected = {
        "HKEY_CLASSES_ROOT",
        "HKEY_CLASSES_ROOT\\Notepad.Document",
        "HKEY_CLASSES_ROOT\\txtfile",
        "HKEY_CLASSES_ROOT\\txtfile\\shell",
        "HKEY_CLASSES_ROOT\\txtfile\\shell\\open",
        "HKEY_CLASSES_ROOT\\txtfile\\shell\\open\\command",
        "HKEY_CLASSES_ROOT\\txtfile\\shell\\open\\command\\"
        "{default}=\"%SystemRoot%\\notepad.exe %1\"",
        "HKEY_USERS",
        "HKEY_USERS\\.DEFAULT",
        "HKEY_USERS\\.DEFAULT\\Software",
        "HKEY_USERS\\.DEFAULT\\Software\\Notepad",
        "HKEY_LOCAL_MACHINE",
        "HKEY_LOCAL_MACHINE\\SOFTWARE",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"
        "Pad=\"C:\\notepad.exe\"",
        "HKEY_CURRENT_USER",
        "HKEY_CURRENT_USER\\root value notepad=01 02 ",
        "HKEY_CURRENT_USER\\Deep",
        "HKEY_CURRENT_USER\\Deep\\L0",
        "HKEY_CURRENT_USER\\Deep\\L0\\v=notepad b  ",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1\\v=notepad b  ",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1\\L2",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1\\L2\\v=notepad b  ",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1\\L2\\L3notepad",
        "HKEY_CURRENT_USER\\Deep\\L0\\L1\\L2\\L3notepad\\v=notepad b  ",
    };
    const auto got = paths(scan.tree());
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << "node " << i;
    }
    // After the rest of Deep: Notepad, with one node for a name-and-data hit and a QWORD
    // node showing its raw data; then the lookalike of the settings key.
    const std::vector<std::string> tail = {
        "HKEY_CURRENT_USER\\Notepad",
        "HKEY_CURRENT_USER\\Notepad\\NOTEPAD=\"notepad\"",
        "HKEY_CURRENT_USER\\Notepad\\Q=\x01notepad",
        "HKEY_CURRENT_USER\\Software",
        "HKEY_CURRENT_USER\\Software\\tolmarks",
        "HKEY_CURRENT_USER\\Software\\tolmarks\\sf1=\"notepad\"",
    };
    ASSERT_EQ(std::vector<std::string>(got.end() - 6, got.end()), tail);
    const HitTree& nodes = scan.tree();
    EXPECT_EQ(nodes[got.size() - 4].image, ImageBinaryValue);
    EXPECT_EQ(nodes[got.size() - 6].image, ImageKeyHit);
    EXPECT_EQ(nodes[0].image, ImageRoot);
    EXPECT_EQ(nodes[2].image, ImagePathKey);
    EXPECT_EQ(nodes[1].image, ImageKeyHit);
    EXPECT_EQ(nodes[19].image, ImageBinaryValue);
    EXPECT_EQ(nodes[0].key, "1K");
    EXPECT_TRUE(nodes[0].expanded);
    EXPECT_FALSE(nodes[6].expanded);
    EXPECT_EQ(scan.tree().selected(), static_cast<std::int32_t>(nodes.size() - 1));
    // Nothing under a key named exactly "tolmark" is reported; "tolmarks" is not excluded.
    for (const auto& p : got) {
        EXPECT_EQ(p.find("\\tolmark\\"), std::string::npos) << p;
    }
    // The unopenable key is counted and tested by name; nothing below it is seen.
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(),
                      [](const std::string& p) { return p.find("Secret") != std::string::npos; }),
        0);

    const ScanCounters& c = scan.counters();
    // HKCR 6, HKU 3, HKLM 7 (nothing below Secret), HKCU: Software, tolmark, main, tolmarks,
    // Deep with 12 levels, Notepad.
    EXPECT_EQ(c.keysScanned, 6 + 3 + 7 + 4 + 13 + 1);
    EXPECT_EQ(c.valueNamesScanned, c.valueDataScanned);
    // Notepad.Document, L3/L7/L11notepad, .DEFAULT's Notepad, HKCU Notepad.
    EXPECT_EQ(c.keyNameHits, 1 + 3 + 1 + 1);
}

TEST(Scan, NodeKeysStayUniqueAcrossScansOfOneSession) {
    MemoryRegistry reg;
    value(reg, "HKEY_CURRENT_USER\\A", "x", REG_SZ, sz("hit"));
    TestWindow window;
    Session session;
    SearchOptions options = onlyRoot(Root::CurrentUser);
    for (int round = 0; round < 2; ++round) {
        Scan scan(reg, window, session, "hit", options);
        window.scan = &scan;
        ASSERT_TRUE(scan.setUp());
        ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Finished);
        ASSERT_EQ(scan.tree().size(), 3u);
        EXPECT_EQ(scan.tree()[0].key, round == 0 ? "1K" : "4K");
        EXPECT_EQ(scan.tree()[2].key, round == 0 ? "3K" : "6K");
    }
    EXPECT_EQ(session.nodeCount, 6);
}

TEST(Scan, PausingAtAnyPumpPointIsInvisibleInTheResult) {
    MemoryRegistry mem;
    buildMixed(mem);
    SearchOptions options = allRoots();
    for (bool wholeWord : {false, true}) {
        options.wholeWordOnly = wholeWord;
        const Outcome reference = runScan(mem, "notepad", options, false);
        ASSERT_EQ(reference.completions, 1);
        // Count the pump points of an unpaused scan.
        int total = 0;
        runScan(mem, "notepad", options, false, [&](int n) {
            total = n;
            return false;
        });
        ASSERT_GT(total, 50);
        for (int at = 1; at <= total; ++at) {
            const Outcome paused =
                runScan(mem, "notepad", options, false, [at](int n) { return n == at; });
            ASSERT_EQ(paused.stops, 1) << "pause at pump " << at;
            ASSERT_EQ(paused.nodes.size(), reference.nodes.size()) << "pause at pump " << at;
            for (std::size_t i = 0; i < paused.nodes.size(); ++i) {
                ASSERT_EQ(paused.nodes[i], reference.nodes[i])
                    << "pause at pump " << at << " node " << i;
            }
            EXPECT_EQ(paused.counters, reference.counters) << "pause at pump " << at;
            EXPECT_EQ(paused.progress, reference.progress) << "pause at pump " << at;
            EXPECT_EQ(paused.completions, 1);
        }
        // Pausing at every single pump point of one scan, too.
        const Outcome everywhere =
            runScan(mem, "notepad", options, false, [](int) { return true; });
        EXPECT_GT(everywhere.stops, total / 2);
        EXPECT_EQ(everywhere.nodes, reference.nodes);
        EXPECT_EQ(everywhere.counters, reference.counters);
        EXPECT_EQ(everywhere.progress, reference.progress);
        // Auto-Stop at every hit.
        const Outcome autoStop = runScan(mem, "notepad", options, true);
        EXPECT_EQ(autoStop.stops,
                  static_cast<int>(reference.counters.keyNameHits) +
                      static_cast<int>(reference.nodes.size()) -
                      static_cast<int>(std::count_if(
                          reference.nodes.begin(), reference.nodes.end(), [](const NodeRow& r) {
                              return std::get<2>(r) != 4 && std::get<2>(r) != 5;
                          })));
        EXPECT_EQ(autoStop.nodes, reference.nodes);
        EXPECT_EQ(autoStop.counters, reference.counters);
        EXPECT_EQ(autoStop.progress, reference.progress);
    }
}

// A walk reads a mounted tree below its mount point from the tree's registry itself,
// and a merged key through the mount: neither shows in what it finds, wherever it
// pauses, and every key it opened, in either registry, is closed.
TEST(Scan, AMountedTreeIsWalkedAsTheSameTreeAndEveryKeyItOpensIsClosed) {
    MemoryRegistry whole, mem, extra;
    // A second tree merged into one key deep inside the first; the tree mounted at the
    // key itself comes first in it.
    for (MemoryRegistry* reg : {&whole, &extra}) {
        const std::string at = reg == &whole ? "HKEY_CURRENT_USER\\Deep\\L0\\L1" : "HKEY_USERS";
        value(*reg, at + "\\Notepad extra", "n", REG_SZ, sz("notepad too"));
        value(*reg, at, "extra notepad", REG_SZ, sz("x"));
    }
    buildMixed(whole);
    buildMixed(mem);
    MountRegistry mount;
    for (const PredefinedRoot& root : Roots) {
        if (root.handle != HKEY_DYN_DATA) {
            ASSERT_TRUE(mount.mount(root.name, {&mem, root.handle, {}}));
        }
    }
    ASSERT_TRUE(mount.mount("HKEY_CURRENT_USER\\Deep\\L0\\L1", {&extra, HKEY_USERS, {}}));
    const SearchOptions options = allRoots();
    const Outcome reference = runScan(whole, "notepad", options, false);
    ASSERT_GT(reference.nodes.size(), 20u);
    const Outcome plain = runScan(mount, "notepad", options, false);
    EXPECT_EQ(plain.nodes, reference.nodes);
    EXPECT_EQ(plain.counters, reference.counters);
    EXPECT_EQ(plain.progress, reference.progress);
    // The roots keep the keys of their trees open; nothing else stays open.
    EXPECT_EQ(mount.openHandleCount(), 0u);
    const std::size_t rootLayers = mem.openHandleCount();
    EXPECT_EQ(extra.openHandleCount(), 0u);
    const Outcome everywhere = runScan(mount, "notepad", options, false, [](int) { return true; });
    EXPECT_GT(everywhere.stops, 20);
    EXPECT_EQ(everywhere.nodes, reference.nodes);
    EXPECT_EQ(everywhere.counters, reference.counters);
    const Outcome autoStop = runScan(mount, "notepad", options, true);
    EXPECT_EQ(autoStop.nodes, reference.nodes);
    EXPECT_EQ(mount.openHandleCount(), 0u);
    EXPECT_EQ(mem.openHandleCount(), rootLayers);
    EXPECT_EQ(extra.openHandleCount(), 0u);
    {
        // Discarded while paused deep in each tree.
        TestWindow window;
        Session session;
        Scan scan(mount, window, session, "notepad too", options);
        window.scan = &scan;
        window.autoStopBox = true;
        ASSERT_TRUE(scan.setUp());
        ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Paused);
        EXPECT_GT(mem.openHandleCount() + extra.openHandleCount(), rootLayers + 4);
    }
    EXPECT_EQ(mount.openHandleCount(), 0u);
    EXPECT_EQ(mem.openHandleCount(), rootLayers);
    EXPECT_EQ(extra.openHandleCount(), 0u);
}

TEST(Scan, StopsLeaveTheLevelsWhereTheWalkGoesOn) {
    MemoryRegistry reg;
    value(reg, "HKEY_CURRENT_USER\\A", "a1", REG_SZ, sz("x"));
    value(reg, "HKEY_CURRENT_USER\\A", "a2", REG_SZ, sz("hit"));
    value(reg, "HKEY_CURRENT_USER\\A", "a3", REG_SZ, sz("x"));
    value(reg, "HKEY_CURRENT_USER\\A\\hit key", "b", REG_SZ, sz("x"));
    key(reg, "HKEY_CURRENT_USER\\A\\hit key\\Child");
    key(reg, "HKEY_CURRENT_USER\\Z");
    SearchOptions options = onlyRoot(Root::CurrentUser);

    TestWindow window;
    Session session;
    Scan scan(reg, window, session, "hit", options);
    window.scan = &scan;
    window.autoStopBox = true;
    ASSERT_TRUE(scan.setUp());

    // First stop: the value hit a2; the level of A is in its values, a3 comes next.
    ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Paused);
    const MajorKey& major = scan.majorKeys()[1];
    ASSERT_EQ(major.levels.size(), 2u);
    EXPECT_STREQ(stageCode(major.levels[1].stage), "VL");
    EXPECT_EQ(major.levels[1].valueIndex, 2);
    EXPECT_STREQ(stageCode(major.levels[0].stage), "SL");
    EXPECT_EQ(major.levels[0].subkeyIndex, 1);
    EXPECT_EQ(scan.progressValue(), 1) << "the root's subkey in progress counts as done";
    EXPECT_EQ(scan.scanningText(), "\\\\HKEY_CURRENT_USER \\A");
    EXPECT_EQ(scan.counters().valueNamesScanned, 2);

    // Second stop: the key-name hit; the matched key is the deepest level, still "IN".
    window.togglePause();
    ASSERT_TRUE(window.paused);
    ASSERT_EQ(major.levels.size(), 3u);
    EXPECT_EQ(major.levels[2].name, "hit key");
    EXPECT_STREQ(stageCode(major.levels[2].stage), "IN");
    EXPECT_EQ(major.levels[1].subkeyIndex, 1);
    EXPECT_STREQ(stageCode(major.levels[1].stage), "SL");
    EXPECT_EQ(scan.counters().valueNamesScanned, 3);
    EXPECT_EQ(scan.scanningText(), "\\\\HKEY_CURRENT_USER \\A \\hit key");

    // "Find Next" examines the matched key's values and subkeys first, then its siblings.
    window.autoStopBox = false; // unchecking Auto-Stop while paused lets the rest run through
    window.togglePause();
    EXPECT_TRUE(scan.finished());
    EXPECT_EQ(window.completions, 1);
    EXPECT_EQ(scan.counters().keysScanned, 4);
    EXPECT_EQ(scan.counters().valueNamesScanned, 4);
    EXPECT_STREQ(stageCode(major.levels[0].stage), "DN");
    EXPECT_STREQ(stageCode(major.status), "DN");
    EXPECT_EQ(scan.progressValue(), 2);
    EXPECT_EQ(scan.scanMajorKeys(), DriverResult::Finished) << "all roots done: nothing changes";
    EXPECT_EQ(window.completions, 1);
}

TEST(Scan, DiscardingAPausedScanClosesTheKeysOnItsStacks) {
    MemoryRegistry mem;
    value(mem, "HKEY_CURRENT_USER\\A\\B\\C", "hit", REG_SZ, sz("x"));
    FaultRegistry reg(mem);
    SearchOptions options = onlyRoot(Root::CurrentUser);
    {
        TestWindow window;
        Session session;
        Scan scan(reg, window, session, "hit", options);
        window.scan = &scan;
        window.autoStopBox = true;
        ASSERT_TRUE(scan.setUp());
        ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Paused);
        EXPECT_EQ(reg.openHandleCount(), 3u);
    }
    EXPECT_EQ(reg.openHandleCount(), 0u);
}

TEST(Scan, PauseAfterTheLastSubkeyOfARootMovesOnToTheNextRoot) {
    MemoryRegistry reg;
    key(reg, "HKEY_USERS\\Only");
    key(reg, "HKEY_CURRENT_USER\\Next");
    SearchOptions options = onlyRoot(Root::Users);
    options.roots[static_cast<int>(Root::CurrentUser)] = true;
    TestWindow window;
    Session session;
    Scan scan(reg, window, session, "zzz", options);
    window.scan = &scan;
    window.minimized = true;
    window.onPump = [&](int n) {
        if (n == 1) {
            window.togglePause();
        }
    };
    ASSERT_TRUE(scan.setUp());
    ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Paused);
    EXPECT_EQ(window.restores, 1) << "a minimized window comes back at a stop";
    EXPECT_EQ(scan.majorKeys()[1].levels[0].subkeyIndex, 1);
    EXPECT_STREQ(stageCode(scan.majorKeys()[1].status), "IN");
    window.togglePause();
    EXPECT_TRUE(scan.finished());
    EXPECT_EQ(scan.counters().keysScanned, 2);
}

TEST(Scan, AResumeDuringAPumpOfTheRunningWalkIsRefused) {
    MemoryRegistry reg;
    for (int i = 0; i < 5; ++i) {
        key(reg, "HKEY_CURRENT_USER\\K" + std::to_string(i));
    }
    SearchOptions options = onlyRoot(Root::CurrentUser);
    TestWindow window;
    Session session;
    Scan scan(reg, window, session, "zzz", options);
    window.scan = &scan;
    std::vector<DriverResult> nested;
    window.onPump = [&](int n) {
        if (n == 2) {
            // PAUSE, then "Find Next" within the same pump: the second driver is refused,
            // and the running walk simply goes on.
            window.togglePause();
            window.paused = false;
            scan.setPauseRequested(false);
            nested.push_back(scan.scanMajorKeys());
        }
    };
    ASSERT_TRUE(scan.setUp());
    EXPECT_EQ(scan.scanMajorKeys(), DriverResult::Finished);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0], DriverResult::Refused);
    EXPECT_EQ(scan.counters().keysScanned, 5);
}

TEST(Scan, SearchPlacesOptions) {
    MemoryRegistry reg;
    value(reg, "HKEY_CURRENT_USER\\Find me", "Find me", REG_SZ, sz("find me"));
    value(reg, "HKEY_CURRENT_USER\\Other", "", REG_DWORD, dword(31));
    value(reg, "HKEY_CURRENT_USER\\Other", "   ", REG_SZ, sz("find me"));
    struct Case {
        bool keyNames, valueNames, valueData;
        ScanCounters counters;
        std::size_t nodes;
    };
    const Case cases[] = {
        {true, true, true, {2, 3, 3, 1, 1, 2}, 5},
        {true, false, false, {2, 0, 0, 1, 0, 0}, 2},
        {false, true, false, {2, 3, 3, 0, 1, 0}, 3},
        {false, false, true, {2, 3, 3, 0, 0, 2}, 5},
    };
    SearchOptions options = onlyRoot(Root::CurrentUser);
    for (const Case& c : cases) {
        options.keyNames = c.keyNames;
        options.valueNames = c.valueNames;
        options.valueData = c.valueData;
        const Outcome out = runScan(reg, "find me", options, false);
        EXPECT_EQ(out.counters, c.counters) << c.keyNames << c.valueNames << c.valueData;
        EXPECT_EQ(out.nodes.size(), c.nodes) << c.keyNames << c.valueNames << c.valueData;
    }
    options.valueNames = options.valueData = true;
    const Outcome out = runScan(reg, "find me", options, false);
    EXPECT_EQ(std::get<1>(out.nodes.back()), "{default}=\"find me\"")
        << "a blank name shows as {default}";
    const Outcome dword31 = runScan(reg, "1F", options, false);
    EXPECT_EQ(std::get<1>(dword31.nodes.back()), "{default}=&H1F (31)");
}

TEST(Scan, ARootWithNothingIsFinishedAtOnce) {
    MemoryRegistry reg;
    SearchOptions options = onlyRoot(Root::CurrentConfig);
    const Outcome out = runScan(reg, "x", options, false);
    EXPECT_EQ(out.completions, 1);
    EXPECT_EQ(out.counters, ScanCounters{});
}

TEST(Scan, NoRegistryIsTooDeep) {
    MemoryRegistry reg;
    auto* k = &key(reg, "HKEY_CURRENT_USER");
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) {
        k = &MemoryRegistry::createSubkey(*k, "k");
    }
    MemoryRegistry::setValue(*k, "needle", REG_SZ, sz("x"));
    SearchOptions options = onlyRoot(Root::CurrentUser);
    const Outcome out = runScan(reg, "needle", options, false);
    EXPECT_EQ(out.counters.keysScanned, depth);
    EXPECT_EQ(out.nodes.size(), static_cast<std::size_t>(depth + 2));
    EXPECT_EQ(reg.openHandleCount(), 0u);
}

// ---- Failures ---------------------------------------------------------------------

struct Fixture {
    MemoryRegistry mem;
    FaultRegistry reg{mem};
    TestWindow window;
    Session session;
    SearchOptions options;
    std::unique_ptr<Scan> scan;

    Fixture() {
        value(mem, "HKEY_CURRENT_USER\\A", "v0", REG_SZ, sz("x"));
        value(mem, "HKEY_CURRENT_USER\\A", "v1", REG_SZ, sz("x"));
        key(mem, "HKEY_CURRENT_USER\\A\\A1");
        key(mem, "HKEY_CURRENT_USER\\A\\A2");
        key(mem, "HKEY_CURRENT_USER\\B");
        key(mem, "HKEY_LOCAL_MACHINE\\M");
        options.roots[static_cast<int>(Root::LocalMachine)] = true;
        options.roots[static_cast<int>(Root::CurrentUser)] = true;
    }
    void start() {
        scan = std::make_unique<Scan>(reg, window, session, "zzz", options);
        window.scan = scan.get();
    }
    const MajorKey& hkcu() const { return scan->majorKeys()[2]; }
};

TEST(ScanFailures, LoadMajorKeyStopsTheSetUp) {
    Fixture f;
    f.options.roots[static_cast<int>(Root::ClassesRoot)] = true;
    f.reg.inject(Call::QueryInfoKey, "HKEY_LOCAL_MACHINE", 6);
    f.start();
    EXPECT_FALSE(f.scan->setUp());
    EXPECT_EQ(f.window.messages,
              std::vector<std::string>{"RegQueryInfoKey(LoadMajorKey) failed. Code=6"});
    // HKEY_CLASSES_ROOT was loaded, HKEY_CURRENT_USER never queried.
    EXPECT_EQ(f.scan->majorKeys().size(), 2u);
    for (const auto& r : f.reg.log()) {
        EXPECT_NE(r.keyPath, "HKEY_CURRENT_USER");
    }
    // HKEY_DYN_DATA is absent on this platform.
    Fixture g;
    g.options.roots[static_cast<int>(Root::DynData)] = true;
    g.start();
    EXPECT_FALSE(g.scan->setUp());
    EXPECT_EQ(g.window.messages.back(), "RegQueryInfoKey(LoadMajorKey) failed. Code=6");
}

struct FailureCase {
    Call call;
    const char* path;
    std::optional<std::uint32_t> index;
    Status status;
    const char* message;
    std::size_t levelsAfter; // depth of HKEY_CURRENT_USER's stack when the walk stopped
};

TEST(ScanFailures, ARegistryCallThatFailsStopsTheWalkWithItsMessage) {
    const FailureCase cases[] = {
        {Call::EnumKey, "HKEY_CURRENT_USER\\A", 1, 5, "RegEnumKeyEx(RecurseKey) failed. Return=5",
         2},
        {Call::EnumKey, "HKEY_CURRENT_USER\\A", 0, ERROR_MORE_DATA,
         "RegEnumKeyEx(RecurseKey) failed. Return=234", 2},
        {Call::OpenKey, "HKEY_CURRENT_USER\\A\\A2", std::nullopt, 1450,
         "RegOpenKeyEx(RecurseKey) failed. Return=1450", 2},
        {Call::CloseKey, "HKEY_CURRENT_USER\\A\\A1", std::nullopt, 5,
         "RegCloseKey(RecurseKey) failed. Return=5", 3},
        {Call::EnumValue, "HKEY_CURRENT_USER\\A", 1, 87,
         "RegEnumValue(CheckValues) failed. Return=87", 2},
    };
    for (const FailureCase& c : cases) {
        Fixture f;
        f.reg.inject(c.call, c.path, c.status, c.index, 1);
        f.start();
        ASSERT_TRUE(f.scan->setUp());
        EXPECT_EQ(f.scan->scanMajorKeys(), DriverResult::Failed) << c.message;
        EXPECT_EQ(f.window.messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(f.scan->clockRunning());
        EXPECT_EQ(f.window.completions, 0);
        EXPECT_EQ(f.hkcu().levels.size(), c.levelsAfter) << c.message;
        EXPECT_STREQ(stageCode(f.scan->majorKeys()[1].status), "DN") << "HKLM was finished before";
        const ScanCounters before = f.scan->counters();
        // PAUSE, then "Find Next": the walk retries from the deepest level; positions are
        // saved only at stops, so the failed level's work since it was entered is redone.
        f.window.togglePause();
        f.window.togglePause();
        EXPECT_TRUE(f.scan->finished()) << c.message;
        EXPECT_EQ(f.window.completions, 1);
        EXPECT_GE(f.scan->counters().keysScanned, before.keysScanned);
        EXPECT_EQ(f.reg.openHandleCount(), 0u) << c.message;
    }
}

TEST(ScanFailures, RetryAfterAFailedValueStartsTheKeysValuesAgain) {
    Fixture f;
    f.reg.inject(Call::EnumValue, "HKEY_CURRENT_USER\\A", 87, 1, 1);
    f.start();
    ASSERT_TRUE(f.scan->setUp());
    ASSERT_EQ(f.scan->scanMajorKeys(), DriverResult::Failed);
    EXPECT_EQ(f.scan->counters().valueNamesScanned, 1);
    EXPECT_EQ(f.hkcu().levels[1].valueIndex, 0);
    EXPECT_STREQ(stageCode(f.hkcu().levels[1].stage), "VL");
    f.window.togglePause();
    f.window.togglePause();
    // A's level starts its values again; then the root, whose position was never saved,
    // enumerates A once more: v0 is seen three times, v1 twice, A and its subkeys twice.
    EXPECT_EQ(f.scan->counters().valueNamesScanned, 5);
    EXPECT_EQ(f.scan->counters().keysScanned, 1 + 3 + 4);
}

TEST(ScanFailures, StatusesThatAreNotFailures) {
    Fixture f;
    f.reg.inject(Call::OpenKey, "HKEY_CURRENT_USER\\A", ERROR_FILE_NOT_FOUND);
    f.reg.inject(Call::OpenKey, "HKEY_CURRENT_USER\\B", ERROR_ACCESS_DENIED);
    f.reg.inject(Call::EnumValue, "HKEY_LOCAL_MACHINE\\M", ERROR_MORE_DATA, 0, 1);
    f.reg.inject(Call::EnumKey, "HKEY_LOCAL_MACHINE\\M", ERROR_INVALID_HANDLE, 0);
    f.start();
    ASSERT_TRUE(f.scan->setUp());
    EXPECT_EQ(f.scan->scanMajorKeys(), DriverResult::Finished);
    EXPECT_TRUE(f.window.messages.empty());
    EXPECT_EQ(f.scan->counters().keysScanned, 3) << "A and B counted, nothing below them";
    EXPECT_EQ(f.scan->counters().valueNamesScanned, 1) << "234 from RegEnumValue counts as a value";
    EXPECT_EQ(f.reg.openHandleCount(), 0u);
}

TEST(ScanFailures, ANameLongerThanTheBufferIsReported) {
    MemoryRegistry reg;
    key(reg, "HKEY_CURRENT_USER\\" + std::string(255, 'n'));
    TestWindow window;
    Session session;
    SearchOptions options = onlyRoot(Root::CurrentUser);
    Scan scan(reg, window, session, "n", options);
    window.scan = &scan;
    ASSERT_TRUE(scan.setUp());
    EXPECT_EQ(scan.scanMajorKeys(), DriverResult::Failed);
    EXPECT_EQ(window.messages,
              std::vector<std::string>{"RegEnumKeyEx(RecurseKey) failed. Return=234"});
}

class FakeClock final : public Clock {
public:
    std::uint32_t now = 1000;
    std::uint32_t nowMs() override { return now; }
};

TEST(ScanClock, CountsOnlyWhileTheWalkRuns) {
    MemoryRegistry reg;
    for (int i = 0; i < 4; ++i) {
        key(reg, "HKEY_CURRENT_USER\\K" + std::to_string(i));
    }
    SearchOptions options = onlyRoot(Root::CurrentUser);
    TestWindow window;
    Session session;
    FakeClock clock;
    clock.now = 0xFFFFFF00u; // wraps during the scan
    Scan scan(reg, window, session, "zzz", options, clock);
    window.scan = &scan;
    window.onPump = [&](int n) {
        clock.now += 100;
        scan.tickClock();
        if (n == 2) {
            window.togglePause();
        }
    };
    ASSERT_TRUE(scan.setUp());
    ASSERT_EQ(scan.scanMajorKeys(), DriverResult::Paused);
    EXPECT_EQ(scan.elapsedMs(), 200);
    clock.now += 5000; // paused time
    scan.tickClock();
    EXPECT_EQ(scan.elapsedMs(), 200);
    window.togglePause();
    EXPECT_EQ(scan.elapsedMs(), 400);
}

// Moves a clock on by 7 ms at every registry call it passes on.
class ClockedRegistry final : public tolmark::testing::ForwardingRegistry {
public:
    ClockedRegistry(Registry& inner, FakeClock& clock)
        : ForwardingRegistry(inner), m_clock(clock) {}
    std::uint32_t walked = 0;
    Status queryInfoKey(Handle key, std::uint32_t& count) override {
        return step(m_inner.queryInfoKey(key, count));
    }
    Status enumKey(Handle key, std::uint32_t index, std::string& name, std::uint32_t max) override {
        return step(m_inner.enumKey(key, index, name, max));
    }
    Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                   Handle& result) override {
        return step(m_inner.openKey(parent, name, access, result));
    }
    Status enumValue(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                     std::string& data) override {
        return step(m_inner.enumValue(key, index, name, type, data));
    }
    Status closeKey(Handle key) override { return step(m_inner.closeKey(key)); }

private:
    Status step(Status status) {
        m_clock.now += 7;
        walked += 7;
        return status;
    }
    FakeClock& m_clock;
};

// The clock moves with every registry call and the window never ticks: whatever
// made the walk return, the time it ran is counted in full when it returns.
TEST(ScanClock, TheWalkingTimeSinceTheLastTickCountsWhenTheWalkReturns) {
    struct Case {
        const char* how;
        bool autoStop;
        int pauseAtPump; // 0: never
        bool fail;
        DriverResult result;
    };
    const Case cases[] = {
        {"completion", false, 0, false, DriverResult::Finished},
        {"PAUSE", false, 3, false, DriverResult::Paused},
        {"Auto-Stop hit", true, 0, false, DriverResult::Paused},
        {"failure", false, 0, true, DriverResult::Failed},
    };
    for (const Case& c : cases) {
        MemoryRegistry inner;
        for (int i = 0; i < 6; ++i) {
            value(inner, "HKEY_CURRENT_USER\\K" + std::to_string(i), "v", REG_SZ,
                  sz(i == 4 ? "hit" : "x"));
        }
        FaultRegistry faulty(inner);
        if (c.fail) {
            faulty.inject(Call::EnumValue, "HKEY_CURRENT_USER\\K5", 87);
        }
        FakeClock clock;
        ClockedRegistry reg(faulty, clock);
        TestWindow window;
        window.autoStopBox = c.autoStop;
        Session session;
        Scan scan(reg, window, session, "hit", onlyRoot(Root::CurrentUser), clock);
        window.scan = &scan;
        window.onPump = [&](int n) {
            if (n == c.pauseAtPump) {
                window.togglePause();
            }
        };
        ASSERT_TRUE(scan.setUp());
        reg.walked = 0;
        EXPECT_EQ(scan.scanMajorKeys(), c.result) << c.how;
        EXPECT_GT(reg.walked, 0u) << c.how;
        EXPECT_EQ(scan.elapsedMs(), static_cast<std::int32_t>(reg.walked)) << c.how;
        EXPECT_FALSE(scan.clockRunning()) << c.how;
    }
}

} // namespace
