// tolmark-find prints each hit as it is found and keeps only the keys still open, so
// its memory does not grow with the hits. The same search over 5 and over 50 mounts of
// one hive finds ten times the hits; the program itself (its peak resident memory less
// the pages of the mapped hives, which grow with the mounts) must stay where it was,
// and on one thread it must run in 64 MiB of private memory.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildRun {
    int status = -1;
    long peakKiB = 0;
    std::string err;
};

// Runs tolmark-find with `args`, its output thrown away, its private writable memory
// limited to `dataLimit` bytes (0: no limit).
ChildRun runChild(const std::vector<std::string>& args, rlim_t dataLimit,
                  const std::string& errFile) {
    std::vector<char*> argv;
    std::string exe = TOLMARK_FIND_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err, 2);
        alarm(120); // a search that hangs ends as killed by SIGALRM
        if (dataLimit != 0) {
            const rlimit limit{dataLimit, dataLimit};
            setrlimit(RLIMIT_DATA, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKiB = usage.ru_maxrss;
    }
    std::ifstream in(errFile);
    std::ostringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

// The search `--regex .` (every name a hit) over `mounts` mounts of `hive`.
std::vector<std::string> search(const std::string& hive, int mounts, int threads) {
    std::vector<std::string> args = {"--threads", std::to_string(threads), "--hklm", "--regex",
                                     "."};
    for (int i = 1; i <= mounts; ++i) {
        args.push_back("--mount");
        args.push_back("HKEY_LOCAL_MACHINE\\Copy" + std::to_string(i) + "=" + hive);
    }
    return args;
}

// "Value data:  280100 scanned, 276900 hits" -> 276900.
long valueDataHits(const std::string& err) {
    const auto line = err.find("Value data:");
    const auto comma = err.find(", ", line);
    return line == std::string::npos || comma == std::string::npos
               ? -1
               : std::stol(err.substr(comma + 2));
}

} // namespace

TEST(FindMemory, StaysFlatWhenTheHitsGrowTenfold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the memory of an instrumented build says nothing of the program's own";
#endif
    const std::string hive = std::string(TOLMARK_SHARED_DATA) + "/hives/plaso-NTUSER.DAT";
    if (!std::filesystem::exists(hive)) {
        GTEST_SKIP() << "needs the shared data set: " << hive << " is absent";
    }
    const long hiveKiB = static_cast<long>(std::filesystem::file_size(hive) / 1024);
    const std::string errFile = (std::filesystem::temp_directory_path() /
                                 ("tolmark-memory-" + std::to_string(getpid()) + ".err"))
                                    .string();
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("--threads " + std::to_string(threads));
        const ChildRun few = runChild(search(hive, 5, threads), 0, errFile);
        const ChildRun many = runChild(search(hive, 50, threads), 0, errFile);
        ASSERT_EQ(few.status, 0) << few.err;
        ASSERT_EQ(many.status, 0) << many.err;
        ASSERT_GT(valueDataHits(few.err), 1000);
        ASSERT_EQ(valueDataHits(many.err), 10 * valueDataHits(few.err));
        // Each further mount may map its hive whole; beyond that, 8 MiB for the
        // program's own state of 45 more hives, not their hits.
        EXPECT_LE(many.peakKiB - few.peakKiB, 45 * hiveKiB + 8 * 1024)
            << "peak " << few.peakKiB << " KiB with 5 mounts, " << many.peakKiB << " KiB with 50";
    }
    // The mapped hives are not private memory: the 50 mounts' hits fit in 64 MiB.
    const ChildRun limited = runChild(search(hive, 50, 1), rlim_t{64} << 20, errFile);
    EXPECT_EQ(limited.status, 0) << limited.err;
    std::filesystem::remove(errFile);
}

// Memory running out anywhere, on the search's threads or on those recovering deleted
// records, ends the search with a message and status 2, never with an abort.
TEST(FindMemory, RunningOutIsAnErrorOnEveryThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an instrumented build cannot run under a limit of its data";
#endif
    const std::string hive = std::string(TOLMARK_SHARED_DATA) + "/hives/SYSTEM_WIN_10_1709";
    if (!std::filesystem::exists(hive)) {
        GTEST_SKIP() << "needs the shared data set: " << hive << " is absent";
    }
    const std::string errFile = (std::filesystem::temp_directory_path() /
                                 ("tolmark-out-of-memory-" + std::to_string(getpid()) + ".err"))
                                    .string();
    // The limits run from too little to start up to enough for the whole search, so
    // that allocations fail in each part of it in turn: on the scan's thread, on the
    // plan's and the walkers' (2, 4 or 8 of them), and while keys are closed.
    for (rlim_t mib = 12; mib <= 72; ++mib) {
        const std::string threads = std::to_string(2 << (mib % 3));
        const ChildRun run =
            runChild({"--deleted", "--threads", threads, "zq#none#qz", hive}, mib << 20, errFile);
        SCOPED_TRACE(std::to_string(mib) + " MiB, " + threads + " threads");
        ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.err;
        if (run.status == 2) {
            EXPECT_NE(run.err.find("tolmark-find: "), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
        }
    }
    std::filesystem::remove(errFile);
}
