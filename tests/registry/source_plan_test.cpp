// The plan of what the named sources become, checked without opening a hive: probes
// are made by hand, and a folder's files are empty files, which could not be read as
// hives had the plan opened them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "registry/RegfBuilder.h"
#include "registry/SourcePlan.h"
#include "support/Notices.h"
#include "support/TestFolder.h"

namespace tolmark::registry {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

SourceProbe hiveProbe(const std::string& name, const std::string& calledItself) {
    testing::RegfBuilder builder;
    builder.fileName = calledItself;
    SourceProbe probe;
    probe.name = name;
    probe.kind = SourceKind::Hive;
    probe.head = builder.build().substr(0, ProbeHeadSize);
    return probe;
}

// A hive named on its own goes where its --mount says, else where Windows mounts a
// hive its base block names, yielding to one already there, else under
// HKEY_LOCAL_MACHINE by its file name; a refused source ends the plan.
TEST(SourcePlanTest, NamedHivesArePlacedByMountThenHeaderThenFileName) {
    const std::vector<Source> sources{
        {"/evidence/copy.hiv", std::nullopt},    {"/evidence/plain.hiv", std::nullopt},
        {"/evidence/user.dat", "HKEY_USERS\\x"}, {"-", std::nullopt},
        {"/evidence/missing", std::nullopt},     {"/evidence/after.hiv", std::nullopt},
    };
    // The probe of /evidence/missing failed: it has none, and the sources after it
    // were not probed.
    const std::string missing = "/evidence/missing: no such file or folder";
    const SourcePlan plan = planSources(
        sources,
        {hiveProbe("/evidence/copy.hiv", "SYSTEM"), hiveProbe("/evidence/plain.hiv", ""),
         hiveProbe("/evidence/user.dat", "NTUSER.DAT"), hiveProbe("(standard input)", "software")},
        missing);
    ASSERT_EQ(plan.sources.size(), 5u);
    const struct {
        std::string key, fallback, calledItself, name;
    } expected[] = {
        {"HKEY_LOCAL_MACHINE\\SYSTEM", "HKEY_LOCAL_MACHINE\\copy.hiv", "SYSTEM",
         "/evidence/copy.hiv"},
        {"HKEY_LOCAL_MACHINE\\plain.hiv", "", "", "/evidence/plain.hiv"},
        {"HKEY_USERS\\x", "", "", "/evidence/user.dat"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_LOCAL_MACHINE\\(standard input)", "software",
         "(standard input)"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(sources[i].path);
        const PlannedSource& planned = plan.sources[i];
        EXPECT_EQ(planned.kind, PlannedSource::Kind::Hive);
        ASSERT_EQ(planned.hives.size(), 1u);
        const PlannedHive& hive = planned.hives[0];
        EXPECT_EQ(hive.key, expected[i].key);
        EXPECT_EQ(hive.fallback, expected[i].fallback);
        EXPECT_EQ(hive.calledItself, expected[i].calledItself);
        EXPECT_EQ(hive.name, expected[i].name);
        EXPECT_TRUE(hive.required);
        EXPECT_FALSE(hive.logs); // found beside it when it is opened
        EXPECT_TRUE(hive.probe);
    }
    EXPECT_EQ(plan.sources[4].kind, PlannedSource::Kind::Refused);
    EXPECT_EQ(plan.sources[4].error, missing);
    EXPECT_FALSE(plan.windowsFolderNamed);

    EXPECT_EQ(planSources({}, {}).sources.at(0).kind, PlannedSource::Kind::Sample);
}

class FolderPlan : public ::testing::Test {
protected:
    fs::path file(const fs::path& relative) {
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream{path};
        return path;
    }
    SourceProbe folderProbe(SourceKind kind) {
        SourceProbe probe;
        probe.kind = kind;
        return probe;
    }

    tolmark::testing::TestFolder m_folder{"tolmark-plan"};
    const fs::path& m_dir = m_folder.path();
};

// A Windows folder's hives go where Windows mounts them, each with the logs beside it;
// a folder named with --mount is refused.
TEST_F(FolderPlan, AWindowsFolderPlansItsHivesWithTheirLogs) {
    const fs::path system = file("disk/Windows/System32/config/SYSTEM");
    const fs::path log = file("disk/Windows/System32/config/SYSTEM.LOG1");
    const fs::path ntuser = file("disk/Users/ann/NTUSER.DAT");
    const std::string disk = (m_dir / "disk").string();
    const SourcePlan plan = planSources(
        {{disk, std::nullopt}, {disk, "HKEY_USERS\\x"}},
        {folderProbe(SourceKind::WindowsFolder), folderProbe(SourceKind::WindowsFolder)});
    EXPECT_TRUE(plan.windowsFolderNamed);
    ASSERT_EQ(plan.sources.size(), 2u);
    const PlannedSource& folder = plan.sources[0];
    EXPECT_EQ(folder.kind, PlannedSource::Kind::WindowsFolder);
    EXPECT_EQ(folder.folder, disk);
    ASSERT_EQ(folder.hives.size(), 2u);
    EXPECT_EQ(folder.hives[0].file, system.string());
    EXPECT_EQ(folder.hives[0].key, "HKEY_LOCAL_MACHINE\\SYSTEM");
    EXPECT_EQ(folder.hives[0].logs, Names{log.string()});
    EXPECT_EQ(folder.hives[1].file, ntuser.string());
    EXPECT_EQ(folder.hives[1].key, "HKEY_USERS\\ann");
    EXPECT_EQ(folder.hives[1].currentUserKey, "HKEY_CURRENT_USER");
    EXPECT_EQ(folder.hives[1].logs, Names{});
    EXPECT_FALSE(folder.hives[1].probe); // probed when it is opened
    EXPECT_EQ(plan.sources[1].kind, PlannedSource::Kind::Refused);
    EXPECT_EQ(plan.sources[1].error, disk + ": --mount takes a hive or .reg file, not a folder");
}

// A folder of loose hives plans each as if it were named, by the first bytes its probe
// read; a Wine prefix plans the .reg files it holds and says what is left out.
TEST_F(FolderPlan, LooseHivesAndAWinePrefix) {
    SourceProbe loose = folderProbe(SourceKind::HiveFolder);
    loose.hiveFiles = {file("loose/copy").string(), file("loose/x.hiv").string()};
    file("loose/x.hiv.LOG2");
    loose.hiveHeads = {hiveProbe("", "SOFTWARE").head, hiveProbe("", "").head};
    const fs::path prefix = m_dir / "prefix";
    file("prefix/user.reg");
    fs::create_directories(prefix);
    fs::create_symlink("/dev/null", prefix / "system.reg");
    const SourcePlan plan =
        planSources({{(m_dir / "loose").string(), std::nullopt}, {prefix.string(), std::nullopt}},
                    {loose, folderProbe(SourceKind::WinePrefix)});
    ASSERT_EQ(plan.sources.size(), 2u);
    const auto& hives = plan.sources[0].hives;
    ASSERT_EQ(hives.size(), 2u);
    EXPECT_EQ(hives[0].key, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(hives[0].fallback, "HKEY_LOCAL_MACHINE\\copy");
    EXPECT_EQ(hives[1].key, "HKEY_LOCAL_MACHINE\\x.hiv");
    EXPECT_EQ(hives[1].logs, Names{(m_dir / "loose/x.hiv.LOG2").string()});
    EXPECT_FALSE(hives[0].required);

    const PlannedSource& wine = plan.sources[1];
    EXPECT_EQ(wine.kind, PlannedSource::Kind::WinePrefix);
    ASSERT_EQ(wine.regFiles.size(), 2u);
    EXPECT_TRUE(wine.regFiles[0].leftOut);
    EXPECT_EQ(tolmark::testing::messagesOf(wine.regFiles[0].notices, Notice::Kind::Warning),
              Names{(prefix / "system.reg").string() +
                    ": a link to /dev/null, a character device, not a regular file; left out"});
    EXPECT_FALSE(wine.regFiles[1].leftOut);
    EXPECT_EQ(wine.regFiles[1].file, (prefix / "user.reg").string());
}

} // namespace
} // namespace tolmark::registry
