// Every input of the fuzzers' seed corpus, and every input a fuzzer once crashed,
// hung or leaked on (tests/registry/fuzz-regressions), run again through the same
// code the fuzzers run: loaded, replayed, walked. Under the sanitizer build a fault
// in any of them fails this test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "FuzzTargets.h"

namespace tolmark::fuzz {
namespace {

namespace fs = std::filesystem;

using Target = void (*)(const std::uint8_t*, std::size_t);

struct Folder {
    const char* name;
    fs::path path;
    Target target;
};

std::size_t runAll(const Folder& folder) {
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with('.') || name.ends_with(".md")) {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        folder.target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

TEST(FuzzRegressions, SeedsAndFoundInputsRunCleanly) {
    const fs::path source = TOLMARK_SOURCE_DIR;
    const fs::path found = source / "tests" / "registry" / "fuzz-regressions";
    const Folder seeds[] = {
        {"hive seeds", source / "fuzz" / "corpus" / "hive", runHive},
        {"recovery seeds", source / "fuzz" / "corpus" / "recovery", runRecovery},
        {"reg seeds", source / "fuzz" / "corpus" / "regfile", runRegFile},
    };
    for (const Folder& folder : seeds) {
        EXPECT_GT(runAll(folder), 0u) << "no " << folder.name << " in " << folder.path;
    }
    runAll({"hive findings", found / "hive", runHive});
    runAll({"recovery findings", found / "recovery", runRecovery});
    runAll({"reg findings", found / "regfile", runRegFile});
}

} // namespace
} // namespace tolmark::fuzz
