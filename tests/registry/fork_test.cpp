// Forks of the backends: a fork answers as the registry it came from, and its record
// lets that registry take the fork's work as its own only where that changes nothing.
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "registry/HiveData.h"
#include "registry/HiveRegistry.h"
#include "registry/MemoryRegistry.h"
#include "registry/MountRegistry.h"
#include "registry/RegfBuilder.h"
#include "support/ForwardingRegistry.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

using testing::damageLines;

using testing::RegfBuilder;
using testing::walkAnswers;
using Lines = std::vector<std::string>;

std::uint32_t read32(const std::string& file, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// A hive with a clean subtree (big data, data long enough to be claimed), a damaged one
// (a subkey leading back to the root), and two keys "one" and "two" whose values name
// one cell of 1000 bytes of data: either key walked alone reads clean, both together
// make the second one damage.
std::string craftedHive() {
    RegfBuilder b;
    const int clean = b.addKey(RegfBuilder::Root, "clean", true);
    b.addString(clean, "s", "text");
    b.addValue(clean, "big", REG_BINARY, std::string(40000, 'g'), true);
    const int sub = b.addKey(clean, "sub", true);
    b.addValue(sub, "mid", REG_BINARY, std::string(600, 'm'), true);
    const int one = b.addKey(RegfBuilder::Root, "one", true);
    b.addValue(one, "a", REG_BINARY, std::string(1000, 'a'), true);
    const int two = b.addKey(RegfBuilder::Root, "two", true);
    b.addValue(two, "b", REG_BINARY, std::string(1000, 'b'), true);
    const int broken = b.addKey(RegfBuilder::Root, "broken", true);
    b.addString(broken, "v", "x");
    b.linkChild(broken, RegfBuilder::Root);
    std::string file = b.build();
    const std::size_t dataField = 8; // a value cell's data offset
    RegfBuilder::patch32(file, RegfBuilder::fileOffset(b.valueCell(two, 0)) + dataField,
                         read32(file, RegfBuilder::fileOffset(b.valueCell(one, 0)) + dataField));
    return file;
}

std::unique_ptr<HiveRegistry> openBytes(const std::string& bytes, std::string name = "crafted") {
    std::string openedError;
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(std::move(name), bytes, &openedError);
    EXPECT_TRUE(opened) << openedError;
    return opened;
}

// The answers of a walk of the subkey `path` of `root`.
Lines walkBelow(Registry& registry, Handle root, std::string_view path) {
    Handle key = NullHandle;
    EXPECT_EQ(openPath(registry, root, path, key), ERROR_SUCCESS) << path;
    Lines lines = walkAnswers(registry, key);
    registry.closeKey(key);
    return lines;
}

// What a fork's walk of `path` below `root` leaves behind.
std::unique_ptr<ForkRecord> recordOfWalk(Registry& fork, Handle root, std::string_view path) {
    walkBelow(fork, root, path);
    auto record = forking(fork)->takeRecord();
    EXPECT_TRUE(record);
    return record;
}

HiveRegistry& asHive(Registry& registry) {
    return dynamic_cast<HiveRegistry&>(registry);
}

// Walked whole, a fork (made before the walk) and the hive it came from give the same
// answers, and the damage the hive finds on the way is what the fork finds.
TEST(Fork, AForkOfAHiveAnswersAsTheHive) {
    struct Case {
        std::string name;
        std::unique_ptr<HiveRegistry> hive;
    };
    std::vector<Case> cases;
    cases.push_back({"crafted", openBytes(craftedHive())});
    for (const char* name : {"win7_ntuser.dat", "regipy-UsrClass.dat", "BigDataHive", "testhive",
                             "corrupt_sub_key_list.hiv", "TruncatedHive", "special"}) {
        const std::string path = testing::hivePath(name);
        if (!std::filesystem::exists(path)) {
            std::cout << "shared registry data not found, left out: " << path << "\n";
            continue;
        }
        std::string openedError;
        std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path, &openedError);
        ASSERT_TRUE(opened) << openedError;
        cases.push_back({name, std::move(opened)});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiveRegistry& hive = *c.hive;
        const Lines atOpen = damageLines(hive);
        std::unique_ptr<Registry> fork = hive.fork();
        ASSERT_TRUE(fork);
        const Lines expected = walkAnswers(hive, HiveRegistry::RootHandle);
        EXPECT_EQ(walkAnswers(*fork, HiveRegistry::RootHandle), expected);
        EXPECT_EQ(asHive(*fork).openHandleCount(), 0u);
        Lines found = atOpen;
        const Lines forkLines = damageLines(asHive(*fork));
        found.insert(found.end(), forkLines.begin(), forkLines.end());
        EXPECT_EQ(found, damageLines(hive));
        if (c.name == "crafted") {
            EXPECT_EQ(damageLines(asHive(*fork)).size(), 2u); // the loop, the shared data
        }
    }
}

// A fork's record is adoptable exactly when the hive, walking the same part itself now,
// would have met no damage and claimed no data claimed otherwise.
TEST(Fork, AHiveAdoptsOnlyWorkItWouldHaveDoneAlike) {
    const std::string bytes = craftedHive();
    constexpr Handle Root = HiveRegistry::RootHandle;
    {
        SCOPED_TRACE("clean and damaged subtrees");
        auto hive = openBytes(bytes);
        auto fork = hive->fork();
        EXPECT_TRUE(hive->canAdopt(*recordOfWalk(*fork, Root, "clean")));
        EXPECT_FALSE(hive->canAdopt(*recordOfWalk(*fork, Root, "broken")));
        // Each piece is judged alone: the damage met before does not stay with the fork.
        EXPECT_TRUE(hive->canAdopt(*recordOfWalk(*fork, Root, "clean")));
        // The damage is only found, and said, by the hive walking it itself.
        EXPECT_TRUE(damageLines(*hive).empty());
    }
    {
        SCOPED_TRACE("data another key has claimed");
        auto hive = openBytes(bytes);
        auto fork = hive->fork();
        auto twoAlone = recordOfWalk(*fork, Root, "two");
        EXPECT_TRUE(hive->canAdopt(*twoAlone));
        walkBelow(*hive, Root, "one");
        EXPECT_FALSE(hive->canAdopt(*twoAlone));
        EXPECT_FALSE(hive->canAdopt(*recordOfWalk(*fork, Root, "two")));
        // The same value claiming its own data again is no conflict.
        EXPECT_TRUE(hive->canAdopt(*recordOfWalk(*fork, Root, "one")));
    }
    {
        SCOPED_TRACE("an adopted walk counts as the hive's own");
        auto sequential = openBytes(bytes);
        const Lines one = walkBelow(*sequential, Root, "one");
        const Lines two = walkBelow(*sequential, Root, "two");
        ASSERT_EQ(damageLines(*sequential).size(), 1u);
        EXPECT_NE(damageLines(*sequential)[0].find("key two, value \"b\": its data cell at"),
                  std::string::npos)
            << damageLines(*sequential)[0];

        auto hive = openBytes(bytes);
        auto fork = hive->fork();
        EXPECT_EQ(walkBelow(*fork, Root, "one"), one);
        auto record = forking(*fork)->takeRecord();
        ASSERT_TRUE(record && hive->canAdopt(*record));
        hive->adopt(*record);
        EXPECT_EQ(walkBelow(*hive, Root, "two"), two);
        EXPECT_EQ(damageLines(*hive), damageLines(*sequential));
    }
    {
        SCOPED_TRACE("records of other registries");
        auto hive = openBytes(bytes);
        auto other = openBytes(bytes);
        auto otherFork = other->fork();
        EXPECT_FALSE(hive->canAdopt(*recordOfWalk(*otherFork, Root, "clean")));
        MemoryRegistry memory;
        auto memoryFork = memory.fork();
        ASSERT_TRUE(memoryFork);
        auto memoryRecord = forking(*memoryFork)->takeRecord();
        ASSERT_TRUE(memoryRecord);
        EXPECT_FALSE(hive->canAdopt(*memoryRecord));
        EXPECT_TRUE(memory.canAdopt(*memoryRecord));
        // Only a fork leaves a record; the hive keeps what it claimed.
        EXPECT_FALSE(hive->takeRecord());
    }
}

// A file cut short under the hive may have read as zeros anywhere: from then on no work
// of a fork is taken over, even where the fork met no damage of its own.
TEST(Fork, NoWorkIsAdoptedOnceTheFileShrankUnderTheHive) {
    const tolmark::testing::TestFolder folder("tolmark-fork-shrink");
    const std::filesystem::path path = folder.path() / "hive";
    RegfBuilder b;
    for (int i = 0; i < 200; ++i) {
        const int k = b.addKey(RegfBuilder::Root, "key" + std::to_string(i), true);
        b.addValue(k, "v", REG_BINARY, std::string(3000, static_cast<char>(i)), true);
    }
    b.writeTo(path);
    std::string openedError;
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open(path.string(), &openedError);
    ASSERT_TRUE(opened) << openedError;
    HiveRegistry& hive = *opened;
    auto fork = hive.fork();
    EXPECT_TRUE(hive.canAdopt(*recordOfWalk(*fork, HiveRegistry::RootHandle, "key0")));
    // Cut past the first key's cells; the hive reads a key that lay beyond the cut.
    std::filesystem::resize_file(path, 4096 + 64 * 1024);
    walkBelow(hive, HiveRegistry::RootHandle, "key190");
    EXPECT_EQ(walkBelow(*fork, HiveRegistry::RootHandle, "key0"),
              walkBelow(hive, HiveRegistry::RootHandle, "key0"));
    EXPECT_FALSE(hive.canAdopt(*forking(*fork)->takeRecord()));
}

// Two hives and a memory registry under one mount registry, with a merged view of two
// of its own keys and one hive mounted twice.
struct Composed {
    MountRegistry mounts;
    MemoryRegistry* memory = nullptr;
    HiveRegistry* first = nullptr;
    HiveRegistry* second = nullptr;

    explicit Composed(const std::string& bytes) {
        memory = &mounts.adopt(std::make_unique<MemoryRegistry>());
        MemoryRegistry::Key& user = *memory->root(HKEY_CURRENT_USER);
        MemoryRegistry::setValue(MemoryRegistry::createPath(user, "Software\\Classes\\.user"), "",
                                 REG_SZ, std::string("user\0", 5));
        // Siblings created in reverse, most of them left to be sorted by the first
        // enumeration (or the first fork).
        for (int i = 99; i >= 0; --i) {
            MemoryRegistry::createPath(user, "Environment\\k" + std::to_string(100 + i));
        }
        first = &mounts.adopt(openBytes(bytes, "first"));
        second = &mounts.adopt(openBytes(bytes, "second"));
        mounts.mount("HKEY_CURRENT_USER", {memory, HKEY_CURRENT_USER, {}});
        mounts.mount("HKEY_LOCAL_MACHINE\\First", {first, HiveRegistry::RootHandle, {}});
        mounts.mount("HKEY_LOCAL_MACHINE\\Second", {second, HiveRegistry::RootHandle, {}});
        mounts.mount("HKEY_USERS\\Again", {second, HiveRegistry::RootHandle, "clean"});
        mounts.mount("HKEY_CLASSES_ROOT", {&mounts, HKEY_CURRENT_USER, "Software\\Classes"});
        mounts.mount("HKEY_CLASSES_ROOT", {&mounts, HKEY_LOCAL_MACHINE, "First\\clean"});
    }
};

TEST(Fork, AForkOfAMountRegistryAnswersAsItAndRecordsEveryBackend) {
    const std::string bytes = craftedHive();
    {
        SCOPED_TRACE("answers");
        Composed composed(bytes);
        auto fork = composed.mounts.fork();
        ASSERT_TRUE(fork);
        const Lines expected = testing::walkRootAnswers(composed.mounts);
        EXPECT_GT(expected.size(), 40u);
        EXPECT_EQ(testing::walkRootAnswers(*fork), expected);
    }
    {
        SCOPED_TRACE("records");
        Composed composed(bytes);
        MountRegistry& mounts = composed.mounts;
        auto fork = mounts.fork();
        ASSERT_TRUE(fork);
        EXPECT_FALSE(mounts.canAdopt(*recordOfWalk(*fork, HKEY_LOCAL_MACHINE, "First")));
        EXPECT_TRUE(mounts.canAdopt(*recordOfWalk(*fork, HKEY_LOCAL_MACHINE, "First\\clean")));
        EXPECT_TRUE(mounts.canAdopt(*recordOfWalk(*fork, HKEY_CLASSES_ROOT, "")));
        EXPECT_TRUE(mounts.canAdopt(*recordOfWalk(*fork, HKEY_CURRENT_USER, "")));
        // Data shared in the second hive: that hive's part decides.
        auto two = recordOfWalk(*fork, HKEY_LOCAL_MACHINE, "Second\\two");
        EXPECT_TRUE(mounts.canAdopt(*two));
        walkBelow(mounts, HKEY_LOCAL_MACHINE, "Second\\one");
        EXPECT_FALSE(mounts.canAdopt(*two));
        // The same cells in the first hive are that hive's own: no conflict there.
        EXPECT_TRUE(mounts.canAdopt(*recordOfWalk(*fork, HKEY_LOCAL_MACHINE, "First\\two")));
        EXPECT_FALSE(mounts.canAdopt(
            *recordOfWalk(*composed.first->fork(), HiveRegistry::RootHandle, "clean")));
    }
    {
        SCOPED_TRACE("an adopted walk counts as the backend's own");
        Composed sequential(bytes);
        walkBelow(sequential.mounts, HKEY_LOCAL_MACHINE, "First\\two");
        walkBelow(sequential.mounts, HKEY_LOCAL_MACHINE, "First\\one");
        ASSERT_EQ(damageLines(*sequential.first).size(), 1u);

        Composed composed(bytes);
        auto fork = composed.mounts.fork();
        auto record = recordOfWalk(*fork, HKEY_LOCAL_MACHINE, "First\\two");
        ASSERT_TRUE(composed.mounts.canAdopt(*record));
        composed.mounts.adopt(*record);
        walkBelow(composed.mounts, HKEY_LOCAL_MACHINE, "First\\one");
        EXPECT_EQ(damageLines(*composed.first), damageLines(*sequential.first));
    }
    {
        SCOPED_TRACE("a backend that cannot fork");
        MountRegistry mounts;
        MemoryRegistry& memory = mounts.adopt(std::make_unique<MemoryRegistry>());
        auto& wrapper =
            mounts.adopt(std::make_unique<tolmark::testing::ForwardingRegistry>(memory));
        mounts.mount("HKEY_LOCAL_MACHINE", {&memory, HKEY_LOCAL_MACHINE, {}});
        EXPECT_TRUE(mounts.fork());
        mounts.mount("HKEY_CURRENT_USER", {&wrapper, HKEY_CURRENT_USER, {}});
        EXPECT_FALSE(mounts.fork());
    }
}

// Forks walked on two threads at once answer as the registry walked alone. (Run under
// the sanitizers, this is the check that forks share nothing they write.)
TEST(Fork, ForksWalkedOnTwoThreadsAnswerAsTheRegistryWalkedAlone) {
    // A real hive is read through its file's view, as the programs read hives.
    std::unique_ptr<HiveRegistry> hive = openBytes(craftedHive());
    if (const std::string path = testing::hivePath("win7_ntuser.dat");
        std::filesystem::exists(path)) {
        hive = HiveRegistry::open(path, nullptr);
        ASSERT_TRUE(hive);
    }
    Composed composed(craftedHive());
    const auto walkHive = [](Registry& r) { return walkAnswers(r, HiveRegistry::RootHandle); };
    const struct {
        const char* name;
        Registry& registry;
        Lines (*walk)(Registry&);
    } cases[] = {
        {"hive", *hive, walkHive},
        {"mounts", composed.mounts, testing::walkRootAnswers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto forkA = forking(c.registry)->fork();
        auto forkB = forking(c.registry)->fork();
        ASSERT_TRUE(forkA && forkB);
        Lines a, b;
        std::thread threadA([&] { a = c.walk(*forkA); });
        std::thread threadB([&] { b = c.walk(*forkB); });
        // Meanwhile the registry itself is walked here, as the scan walks it.
        const Lines alone = c.walk(c.registry);
        threadA.join();
        threadB.join();
        EXPECT_EQ(a, alone);
        EXPECT_EQ(b, alone);
    }
}

} // namespace
} // namespace tolmark::registry
