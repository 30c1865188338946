#include "SubtreeWalkers.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "QuietWindow.h"
#include "ThreadStock.h"

namespace tolmark::engine {

using namespace registry;

namespace {

// A key's subkeys are cut into at most this many jobs: enough for the threads to share
// a big key, few enough that opening each job's path stays a small part of its work.
constexpr std::uint32_t JobsPerKey = 16;
// A key with more subkeys than this has its subkeys cut into jobs, whatever its depth.
constexpr std::uint32_t WideKey = 64;

// A walker's window: it stops the walk when the walkers are stopped.
class WalkerWindow final : public QuietWindow {
public:
    explicit WalkerWindow(const std::atomic<bool>& stop) : m_stop(stop) {}
    void attach(KeyWalk& walk) { m_walk = &walk; }
    void pump() override {
        if (m_stop.load(std::memory_order_relaxed) && m_walk != nullptr) {
            m_walk->setPauseRequested(true);
        }
    }

private:
    const std::atomic<bool>& m_stop;
    KeyWalk* m_walk = nullptr;
};

} // namespace

struct SubtreeWalkers::Worker {
    std::unique_ptr<Registry> fork;
    Forking* forkProtocol = nullptr;      // the fork's
    std::unique_ptr<TextPattern> pattern; // the scan's pattern, if any, for this thread
    std::unique_ptr<WalkerWindow> window;
    Session session;
    std::unique_ptr<KeyWalk> walk;
    // The keys of the last job's path, still open: the next job often shares them.
    struct HeldKey {
        std::uint32_t index;
        std::string name;
        Handle handle;
    };
    Handle heldRoot = NullHandle;
    std::vector<HeldKey> held;
    std::string name;

    // Walks `job` as the scan's own walk would have walked that part, into the job.
    void walkSubtree(SubtreeJob& job, Handle root, std::string_view rootName);
    // Opens the keys of the job's path below `root`, keeping those the last job left open
    // as far as the two paths agree; false when the path is not there as planned.
    bool openPath(const SubtreeJob& job, Handle root);
    void closeHeldPath(std::size_t keep);
    // The walk's one row: the root and the held path, its subkeys from `begin` on next.
    void setUpRow(std::string_view rootName, Handle root, std::uint32_t begin);
};

void SubtreeWalkers::Worker::walkSubtree(SubtreeJob& job, Handle root, std::string_view rootName) {
    job.ok = false;
    if (!openPath(job, root)) {
        return;
    }
    walk->clearCounts();
    walk->setPauseRequested(false);
    setUpRow(rootName, root, job.begin);
    const std::size_t depth = job.path.size();
    walk->endRunAt(depth, job.end);
    const bool walked = walk->recurseKey(1, static_cast<int>(depth));
    // A walk stopped part way leaves the keys below the path open.
    LevelStack& levels = walk->table()[1].levels;
    while (levels.size() > depth + 1) {
        if (const KeyLevel& open = levels.back(); open.handle != NullHandle) {
            open.registry->closeKey(open.handle);
        }
        levels.pop();
    }
    levels.clear(); // the path's keys are held open by `held`, not by the table
    job.ok = walked && !walk->pauseRequested();
    job.counters = walk->counters();
    job.untimedHits = walk->untimedHits();
    job.tree = walk->takeTree();
}

bool SubtreeWalkers::Worker::openPath(const SubtreeJob& job, Handle root) {
    if (root != heldRoot) {
        closeHeldPath(0);
        heldRoot = root;
    }
    std::size_t common = 0;
    while (common < held.size() && common < job.path.size() &&
           held[common].index == job.path[common].first &&
           held[common].name == job.path[common].second) {
        ++common;
    }
    closeHeldPath(common);
    for (std::size_t i = common; i < job.path.size(); ++i) {
        const Handle parent = i == 0 ? root : held[i - 1].handle;
        const auto& [subkey, wanted] = job.path[i];
        Handle child = NullHandle;
        if (fork->enumKey(parent, subkey, name, MaxSubkeyNameLength) != ERROR_SUCCESS ||
            name != wanted ||
            fork->openEnumerated(parent, subkey, wanted, child) != ERROR_SUCCESS) {
            return false;
        }
        held.push_back(HeldKey{subkey, wanted, child});
    }
    return true;
}

void SubtreeWalkers::Worker::closeHeldPath(std::size_t keep) {
    while (held.size() > keep) {
        fork->closeKey(held.back().handle);
        held.pop_back();
    }
}

void SubtreeWalkers::Worker::setUpRow(std::string_view rootName, Handle root, std::uint32_t begin) {
    // The table's rows and their stacks keep their storage from job to job.
    std::vector<MajorKey>& table = walk->table();
    if (table.size() != 2) {
        table.assign(1, MajorKey{"", Stage::DN, {}});
        table.push_back(MajorKey{std::string(rootName), Stage::IN, {}});
    }
    table[1].name.assign(rootName);
    table[1].status = Stage::IN;
    LevelStack& levels = table[1].levels;
    levels.clear();
    levels.push(*fork, root, rootName);
    for (const HeldKey& key : held) {
        levels.push(*fork, key.handle, key.name);
    }
    levels.back().stage = Stage::SL;
    levels.back().subkeyIndex = static_cast<std::int32_t>(begin);
}

SubtreeWalkers::SubtreeWalkers(Registry& registry, int threads, const std::string& text,
                               const SearchOptions& options, const SearchExtras& extras)
    : m_text(text), m_options(options), m_extras(extras) {
    m_extras.threads = 1;
    if (threads < 2) {
        return;
    }
    Forking* protocol = forking(registry);
    m_planner = protocol ? protocol->fork() : nullptr;
    if (!m_planner) {
        return;
    }
    auto makeWorker = [&]() -> std::unique_ptr<Worker> {
        auto worker = std::make_unique<Worker>();
        worker->fork = protocol->fork();
        worker->forkProtocol = worker->fork ? forking(*worker->fork) : nullptr;
        if (extras.pattern != nullptr) {
            worker->pattern = extras.pattern->clone();
        }
        if (!worker->forkProtocol || (extras.pattern != nullptr && !worker->pattern)) {
            return nullptr;
        }
        worker->window = std::make_unique<WalkerWindow>(m_stop);
        return worker;
    };
    // The scan's own thread is one of those that search: the others are `threads` - 1.
    for (int i = 1; i < threads; ++i) {
        auto worker = makeWorker();
        if (!worker) {
            break;
        }
        m_workers.push_back(std::move(worker));
    }
    if (!m_workers.empty()) {
        m_scanWorker = makeWorker(); // none: the scan only waits
        m_scanHelps = m_scanWorker != nullptr;
    }
}

bool SubtreeWalkers::launch(std::function<void()> body) {
    {
        const std::lock_guard lock(m_ending->mutex);
        ++m_ending->running;
    }
    const bool started =
        ThreadStock::shared().run([this, ending = m_ending, body = std::move(body)] {
            // The destructor waits for `running` to fall, so `this` is there until then.
            try {
                body();
            } catch (const std::bad_alloc&) {
                giveUp();
            }
            const std::lock_guard lock(ending->mutex);
            --ending->running;
            ending->ended.notify_all();
        });
    if (!started) {
        const std::lock_guard lock(m_ending->mutex);
        --m_ending->running;
    }
    return started;
}

void SubtreeWalkers::giveUp() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_planned = true;
    }
    m_stop.store(true);
    m_jobsAdded.notify_all();
    m_progress.notify_all();
}

void SubtreeWalkers::startThreads() {
    if (m_started) {
        return;
    }
    m_started = true;
    // The first walker is the plan's own thread, which walks once the plan is done.
    for (std::size_t i = 1; i < m_workers.size(); ++i) {
        if (!launch([this, w = m_workers[i].get()] { work(*w); })) {
            break; // no more threads to be had: the ones started and the scan walk alone
        }
    }
}

SubtreeWalkers::~SubtreeWalkers() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.store(true);
    m_jobsAdded.notify_all();
    m_progress.notify_all();
    {
        // The plan may still start walkers; each ends soon after it starts.
        std::unique_lock lock(m_ending->mutex);
        m_ending->ended.wait(lock, [this] { return m_ending->running == 0; });
    }
    // The walks close the keys they hold before the forks they hold them in go.
    for (auto& worker : m_workers) {
        if (worker->walk) {
            worker->closeHeldPath(0);
        }
        worker->walk.reset();
    }
    if (m_scanWorker && m_scanWorker->walk) {
        m_scanWorker->closeHeldPath(0);
        m_scanWorker->walk.reset();
    }
}

void SubtreeWalkers::prepareWalk(Worker& worker) {
    SearchExtras extras = m_extras;
    extras.pattern = worker.pattern.get();
    worker.walk = std::make_unique<KeyWalk>(*worker.fork, *worker.window, worker.session, m_text,
                                            m_options, std::move(extras));
    worker.window->attach(*worker.walk);
}

bool SubtreeWalkers::walkJob(Worker& worker, std::size_t at, SubtreeJob& job) {
    // The roots stay as plan() set them.
    const auto& [root, rootName] = m_roots[static_cast<std::size_t>(job.major)];
    bool fresh = true;
    try {
        worker.walkSubtree(job, root, rootName);
    } catch (const std::bad_alloc&) {
        // The walk stopped part way and may still hold some of the job's nodes and
        // keys: the job is walked again, and the walker takes no other.
        job.ok = false;
        fresh = false;
    }
    try {
        // Taken whatever became of the job: the fork starts the next one afresh.
        job.record = worker.forkProtocol->takeRecord();
    } catch (const std::bad_alloc&) {
        job.ok = false; // the fork still holds what the job left behind
        fresh = false;
    }
    bool awaited = false;
    {
        const std::lock_guard lock(m_mutex);
        m_done[at] = true;
        m_heldNodes += job.tree ? job.tree->size() : 0;
        awaited = m_scanAwaits == at;
    }
    if (awaited) {
        m_progress.notify_one(); // the scan alone waits there, and only for this job
    }
    return fresh;
}

void SubtreeWalkers::work(Worker& worker) {
    // Made here, on the thread: a search text may take a while to prepare. A walker that
    // runs out of memory leaves; the jobs it would have taken go to the others, or the
    // scan walks them itself.
    try {
        prepareWalk(worker);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (;;) {
        SubtreeJob* job = nullptr;
        std::size_t at = 0;
        {
            std::unique_lock lock(m_mutex);
            if (!m_stopping && !walkable()) {
                ++m_idleWalkers;
                m_jobsAdded.wait(lock, [this] { return m_stopping || walkable(); });
                --m_idleWalkers;
            }
            if (m_stopping) {
                return;
            }
            at = m_taken++;
            job = m_jobs[at].get();
        }
        if (!walkJob(worker, at, *job)) {
            return;
        }
    }
}

bool SubtreeWalkers::walkable() const {
    // A finished job holds its hits until the scan takes them: at most a few jobs a
    // thread ahead of the scan once many are held.
    return m_taken < m_jobs.size() &&
           (m_taken < m_offered + JobsAheadPerThread * m_workers.size() ||
            m_heldNodes < HeldNodesAhead);
}

void SubtreeWalkers::wakeWalkers(int idle, std::size_t added) {
    if (idle <= 0 || added == 0) {
        return;
    }
    if (added >= static_cast<std::size_t>(idle)) {
        m_jobsAdded.notify_all();
        return;
    }
    for (std::size_t i = 0; i < added; ++i) {
        m_jobsAdded.notify_one();
    }
}

void SubtreeWalkers::planKey(Registry& planner, Handle key, std::size_t depth,
                             std::vector<std::pair<std::uint32_t, std::string>>& path, int major) {
    std::uint32_t count = 0;
    if (planner.queryInfoKey(key, count) != ERROR_SUCCESS) {
        return; // the scan walks itself whatever the plan leaves out
    }
    // A wide key's subkeys are jobs enough; below a narrow one the plan looks deeper,
    // down to a depth where the subtrees are small.
    if (depth == MaxJobDepth || count > WideKey) {
        const std::uint32_t run = std::max<std::uint32_t>(1, (count + JobsPerKey - 1) / JobsPerKey);
        bool scanWaits = false;
        int idle = 0;
        std::size_t added = 0;
        {
            // Handed over key by key, so the threads start while the plan goes on.
            const std::lock_guard lock(m_mutex);
            for (std::uint32_t begin = 0; begin < count; begin += run) {
                auto job = std::make_unique<SubtreeJob>();
                job->major = major;
                job->path = path;
                job->begin = begin;
                job->end = std::min(count, begin + run);
                m_jobs.push_back(std::move(job));
                m_done.push_back(false);
                ++added;
            }
            scanWaits = m_scanWaitsForPlan;
            idle = m_idleWalkers;
        }
        wakeWalkers(idle, added);
        if (scanWaits) {
            m_progress.notify_one();
        }
        startThreads();
        return;
    }
    std::string name;
    for (std::uint32_t k = 0; k < count && !m_stop.load(std::memory_order_relaxed) &&
                              planner.enumKey(key, k, name, MaxSubkeyNameLength) == ERROR_SUCCESS;
         ++k) {
        Handle child = NullHandle;
        if (planner.openEnumerated(key, k, name, child) != ERROR_SUCCESS) {
            continue; // tested by its name only: nothing below it to walk
        }
        path.emplace_back(k, name);
        planKey(planner, child, depth + 1, path, major);
        path.pop_back();
        planner.closeKey(child);
    }
}

void SubtreeWalkers::plan(std::vector<std::pair<Handle, std::string>> roots) {
    if (!usable()) {
        const std::lock_guard lock(m_mutex);
        m_planned = true; // nothing walks beside the scan
        return;
    }
    m_roots = std::move(roots);
    // No thread more than those that search: the plan's goes on to walk.
    if (!launch([this, w = m_workers.front().get()] {
            planRoots();
            work(*w);
        })) {
        const std::lock_guard lock(m_mutex);
        m_planned = true; // no plan: the scan walks alone
    }
}

void SubtreeWalkers::planRoots() {
    try {
        std::vector<std::pair<std::uint32_t, std::string>> path;
        for (std::size_t major = 1; major < m_roots.size() && !m_stop.load(); ++major) {
            planKey(*m_planner, m_roots[major].first, 0, path, static_cast<int>(major));
        }
        // Damage the plan met near the top is the scan's to report when it walks there
        // itself; a job whose own walk meets damage is not taken.
        if (Forking* planner = forking(*m_planner)) {
            planner->takeRecord();
        }
    } catch (const std::bad_alloc&) {
        // The plan ends where memory ran out: the scan walks the rest itself.
    }
    bool scanWaits = false;
    {
        const std::lock_guard lock(m_mutex);
        m_planned = true;
        scanWaits = m_scanWaitsForPlan;
    }
    if (scanWaits) {
        m_progress.notify_one();
    }
}

SubtreeJob* SubtreeWalkers::next(int major, const LevelStack& levels, std::size_t depth,
                                 std::uint32_t k) {
    std::unique_lock lock(m_mutex);
    if (m_offered >= m_jobs.size() && !m_planned && !m_stopping) {
        m_scanWaitsForPlan = true;
        m_progress.wait(lock,
                        [this] { return m_offered < m_jobs.size() || m_planned || m_stopping; });
        m_scanWaitsForPlan = false;
    }
    if (m_offered >= m_jobs.size()) {
        return nullptr;
    }
    SubtreeJob& job = *m_jobs[m_offered];
    if (job.major != major || job.begin != k || job.path.size() != depth ||
        levels.size() != depth + 1) {
        return nullptr;
    }
    for (std::size_t i = 0; i < depth; ++i) {
        if (levels[i + 1].name != job.path[i].second) {
            return nullptr;
        }
    }
    const std::size_t at = m_offered++;
    if (at == m_taken) {
        // No thread has started it: the scan walks it itself rather than wait for one.
        ++m_taken;
        return nullptr;
    }
    if (m_idleWalkers > 0 && m_taken < m_jobs.size()) {
        m_jobsAdded.notify_one(); // one held back by the jobs ahead may take another
    }
    while (!m_done[at] && !m_stopping) {
        if (m_scanHelps && m_taken < m_jobs.size() && m_heldNodes < HeldNodesAhead) {
            // Rather than wait, the scan's thread walks the next job no thread has
            // started, as the others do; with many hits held it has them to take instead.
            if (!m_scanWorker->walk) {
                lock.unlock();
                try {
                    prepareWalk(*m_scanWorker);
                } catch (const std::bad_alloc&) {
                    m_scanHelps = false;
                }
                lock.lock();
                continue;
            }
            const std::size_t other = m_taken++;
            SubtreeJob& otherJob = *m_jobs[other];
            lock.unlock();
            m_scanHelps = walkJob(*m_scanWorker, other, otherJob);
            lock.lock();
            continue;
        }
        m_scanAwaits = at;
        m_progress.wait(lock, [&] { return m_done[at] || m_stopping; });
        m_scanAwaits = NoJob;
    }
    return m_done[at] ? &job : nullptr;
}

void SubtreeWalkers::release(SubtreeJob& job) {
    if (job.tree) {
        int idle = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_heldNodes -= std::min(m_heldNodes, job.tree->size());
            idle = m_taken < m_jobs.size() ? m_idleWalkers : 0;
        }
        if (idle > 0) {
            m_jobsAdded.notify_all();
        }
    }
    job.tree.reset();
    job.record.reset();
    job.path.clear();
    job.path.shrink_to_fit();
}

} // namespace tolmark::engine
