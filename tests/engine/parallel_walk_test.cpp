// A scan whose subtrees other threads walk ahead of it on forks of the registry gives
// exactly what the scan gives alone: the same nodes in the same order, with the same
// keys, and the same counters; work the registry refuses to take is walked again. The
// threads come from a stock that keeps them between searches.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "engine/ThreadStock.h"
#include "support/ForwardingRegistry.h"
#include "support/TestRegistry.h"

namespace {

using namespace tolmark;
using namespace tolmark::testing;
using registry::Registry;

// Six levels below HKEY_CURRENT_USER, three keys wide, with the search text in key
// names, value names and data at every depth, above the keys whose subkeys the
// threads take and below them.
void fill(MemoryRegistry& reg) {
    std::function<void(const std::string&, int)> grow = [&](const std::string& path, int depth) {
        value(reg, path, "plain", registry::REG_SZ, sz("nothing here"));
        if (depth % 2 == 0) {
            value(reg, path, "has marrow", registry::REG_SZ, sz("x"));
        }
        if (depth % 3 == 1) {
            value(reg, path, "data", registry::REG_SZ, sz("deep marrow " + path));
        }
        value(reg, path, "n", registry::REG_DWORD, dword(static_cast<std::uint32_t>(depth)));
        if (depth == 6) {
            return;
        }
        for (int i = 0; i < 3; ++i) {
            const std::string name = (i == 1 && depth % 2 == 1) ? "Marrow" + std::to_string(depth)
                                                                : "k" + std::to_string(i);
            grow(path + "\\" + name, depth + 1);
        }
    };
    grow("HKEY_CURRENT_USER\\Software", 1);
    value(reg, "HKEY_LOCAL_MACHINE\\Other\\Marrow", "x", registry::REG_SZ, sz("marrow"));
}

struct Record final : registry::ForkRecord {
    int serial = 0;
};

// Memory running out on the forks (never on the registry they come from).
struct Faults {
    int failingValueCall = 0; // each fork's n-th enumValue throws, once (0: none does)
    bool recordFails = false; // each fork's first takeRecord throws
};

// Forks are fresh copies made the same way; `take` says which forks' work the
// original takes, by the number of the record.
class CopyingRegistry final : public tolmark::testing::ForwardingRegistry,
                              public registry::Forking {
public:
    CopyingRegistry(std::unique_ptr<MemoryRegistry> own, std::function<bool(int)> take,
                    std::atomic<int>* serials, Faults faults = {})
        : ForwardingRegistry(*own), m_own(std::move(own)), m_take(std::move(take)),
          m_serials(serials), m_faults(faults) {}
    static std::unique_ptr<CopyingRegistry> make(std::function<bool(int)> take,
                                                 std::atomic<int>* serials, Faults faults = {}) {
        auto reg = std::make_unique<MemoryRegistry>();
        fill(*reg);
        return std::make_unique<CopyingRegistry>(std::move(reg), std::move(take), serials, faults);
    }
    std::unique_ptr<Registry> fork() override {
        auto fork = make(m_take, m_serials, m_forkFaults);
        fork->m_forkFaults = m_forkFaults;
        return fork;
    }
    // The forks made from now on run out of memory as `faults` says.
    void faultForks(Faults faults) { m_forkFaults = faults; }
    registry::Status enumValue(Handle key, std::uint32_t index, std::string& name,
                               std::uint32_t& type, std::string& data) override {
        if (++m_valueCalls == m_faults.failingValueCall) {
            throw std::bad_alloc();
        }
        return ForwardingRegistry::enumValue(key, index, name, type, data);
    }
    std::unique_ptr<registry::ForkRecord> takeRecord() override {
        if (m_faults.recordFails && !m_recordFailed) {
            m_recordFailed = true;
            throw std::bad_alloc();
        }
        auto record = std::make_unique<Record>();
        record->serial = (*m_serials)++;
        return record;
    }
    bool canAdopt(const registry::ForkRecord& record) const override {
        return m_take(static_cast<const Record&>(record).serial);
    }
    void adopt(const registry::ForkRecord&) override { ++adopted; }
    int adopted = 0;

private:
    std::unique_ptr<MemoryRegistry> m_own;
    std::function<bool(int)> m_take;
    std::atomic<int>* m_serials;
    Faults m_faults;     // this registry's
    Faults m_forkFaults; // those of the forks it makes
    int m_valueCalls = 0;
    bool m_recordFailed = false;
};

struct Outcome {
    engine::ScanCounters counters;
    std::vector<std::string> nodes; // key, parent, image and text of each node, in order
    int adopted = 0;
};

Outcome search(int threads, std::function<bool(int)> take, engine::SearchOptions options,
               Faults forkFaults = {}) {
    std::atomic<int> serials{0};
    auto reg = CopyingRegistry::make(std::move(take), &serials);
    reg->faultForks(forkFaults);
    engine::QuietWindow window;
    engine::Session session;
    options.roots[static_cast<int>(engine::Root::CurrentUser)] = true;
    options.roots[static_cast<int>(engine::Root::LocalMachine)] = true;
    engine::SearchExtras extras;
    extras.threads = threads;
    engine::Scan scan(*reg, window, session, "marrow", options, extras);
    EXPECT_TRUE(scan.setUp());
    EXPECT_EQ(scan.scanMajorKeys(), engine::DriverResult::Finished);
    Outcome out;
    out.counters = scan.counters();
    const engine::HitTree& tree = scan.tree();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const engine::TreeNode& n = tree[i];
        out.nodes.push_back(n.key + " <" + (n.parent < 0 ? "" : tree[n.parent].key) + "> " +
                            std::to_string(n.image) + " " + std::string(n.text) +
                            (n.kind == engine::NodeKind::Value
                                 ? " #" + std::to_string(n.valueIndex) // read again by it
                                 : std::string()));
    }
    out.adopted = reg->adopted;
    return out;
}

TEST(ParallelWalk, GivesWhatTheWalkAloneGivesWhateverWorkIsTaken) {
    engine::SearchOptions wholeWord;
    wholeWord.wholeWordOnly = true;
    for (const engine::SearchOptions& options : {engine::SearchOptions{}, wholeWord}) {
        const Outcome alone = search(
            1, [](int) { return true; }, options);
        ASSERT_GT(alone.nodes.size(), 50u);
        struct Case {
            const char* name;
            std::function<bool(int)> take;
        };
        const Case cases[] = {
            {"every job taken", [](int) { return true; }},
            {"every other job walked again", [](int serial) { return serial % 2 == 0; }},
            {"no job taken", [](int) { return false; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Outcome shared = search(4, c.take, options);
            EXPECT_EQ(shared.counters, alone.counters);
            EXPECT_EQ(shared.nodes, alone.nodes);
            if (std::string(c.name) == "every job taken") {
                EXPECT_GT(shared.adopted, 0) << "no work of another thread was taken";
            }
        }
    }
}

// A thread whose fork runs out of memory part way through a job, or as the job's record
// is made, walks no more: that job and those it would have taken are walked again by
// the other threads or by the scan, and the search gives what it gives alone.
TEST(ParallelWalk, ThreadsThatRunOutOfMemoryLeaveTheirWorkToTheOthers) {
    const Outcome alone = search(1, [](int) { return true; }, {});
    struct Case {
        const char* name;
        Faults faults;
    };
    const Case cases[] = {
        {"a walk stops part way, after hits", {5, false}},
        {"a job's record cannot be made", {0, true}},
        {"both", {7, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int threads : {2, 4}) {
            const Outcome shared = search(
                threads, [](int) { return true; }, {}, c.faults);
            EXPECT_EQ(shared.counters, alone.counters) << threads << " threads";
            EXPECT_EQ(shared.nodes, alone.nodes) << threads << " threads";
        }
    }
}

} // namespace

namespace {

using tolmark::engine::ThreadStock;

// Tasks given together run together, on threads made ahead or made for them; a thread
// back from its task takes the next one waiting.
TEST(ThreadStock, TasksRunTogetherAndThreadsComeBackForMore) {
    ThreadStock& stock = *new ThreadStock; // its threads keep it
    constexpr int Count = 6;
    stock.prepare(Count - 2); // the rest are made as they are asked for
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(stock.run([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            // Each waits for all: they end only if they all run at once.
            changed.wait(lock, [&] { return started == Count; });
            ++finished;
            changed.notify_all();
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished == Count; }));
    }
    // Twice as many short tasks as threads: all are run, by the threads now waiting.
    std::atomic<int> ran{0};
    for (int i = 0; i < 2 * Count; ++i) {
        ASSERT_TRUE(stock.run([&] { ++ran; }));
    }
    for (int i = 0; i < 2000 && ran < 2 * Count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ran, 2 * Count);
}

} // namespace
