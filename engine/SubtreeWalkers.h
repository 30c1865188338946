// Threads that walk subtrees of a registry ahead of a scan's own walk, each over a
// fork of the registry, so that a search of a big hive uses every processor.
//
// At set-up the roots are planned (on a fork of their own): from each root down, a key
// with many subkeys, or one at a fixed depth, has its subkeys cut into runs, the jobs,
// in the order the scan walks them; the plan looks below the other keys. Keys above
// the jobs the scan walks itself, so it reports their damage in its own order. The threads take the
// jobs in that order; the scan, reaching the first subkey of a job, waits for it and takes its
// result where the registry says it may (KeyWalk::takeSubtree), or walks those subkeys itself.
// A job no thread has started when the scan reaches it (the threads are still starting, or
// the plan has only just listed it) the scan walks itself at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "KeyWalk.h"
#include "SearchOptions.h"
#include "registry/Registry.h"

namespace tolmark::engine {

class SubtreeWalkers final : public JobSource {
public:
    // `threads` threads search: the scan's own and up to `threads` - 1 others, each over a
    // fork of `registry` with the scan's own text and options; none beside the scan
    // when the registry cannot fork.
    SubtreeWalkers(registry::Registry& registry, int threads, const std::string& text,
                   const SearchOptions& options, const SearchExtras& extras);
    // Stops the threads (a job under way is left unfinished) and waits for them.
    ~SubtreeWalkers();
    SubtreeWalkers(const SubtreeWalkers&) = delete;
    SubtreeWalkers& operator=(const SubtreeWalkers&) = delete;

    bool usable() const { return !m_workers.empty(); }

    // Plans the roots, in the rows of the scan's table given, on the first walking
    // thread, which hands the jobs to the others as it finds them and then walks too.
    void plan(std::vector<std::pair<registry::Handle, std::string>> roots);

    // JobSource::next; waits for the plan to get past that key, so the scan never
    // overtakes it. While the job offered is still being walked, the scan's thread walks
    // later jobs itself, on a fork of its own.
    SubtreeJob* next(int major, const LevelStack& levels, std::size_t depth,
                     std::uint32_t k) override;
    void release(SubtreeJob& job) override;

    // How many jobs each thread may walk ahead of the one the scan waits for, while the
    // jobs walked and not yet taken hold HeldNodesAhead hit nodes or more. With fewer
    // held (a search with few hits) the threads go on ahead: the scan takes job after
    // job of many small hives in turn, and waiting for it would leave them idle.
    static constexpr std::size_t JobsAheadPerThread = 4;
    static constexpr std::size_t HeldNodesAhead = 1u << 13;

private:
    struct Worker;
    void work(Worker& worker);
    void prepareWalk(Worker& worker);
    // Walks job `at`, which `worker` has taken, and says it is walked. False when
    // memory ran out: the worker's walk and fork are then not fit for another job.
    bool walkJob(Worker& worker, std::size_t at, SubtreeJob& job);
    // Runs `body` on a thread of the process's stock; false when none can be had.
    bool launch(std::function<void()> body);
    // Memory ran out on a thread beside the scan: the plan and the walkers stop, and the
    // scan walks the rest itself (where running out is the search's error).
    void giveUp();
    // The threads beside the plan's start with the first job, so a registry too small
    // to have any costs no more than the one.
    void startThreads();
    void planRoots();
    // Whether a walker may take the next job (m_mutex held).
    bool walkable() const;
    // Wakes walkers waiting for jobs, as many as `added` jobs can keep busy, of `idle`.
    void wakeWalkers(int idle, std::size_t added);
    void planKey(registry::Registry& planner, registry::Handle key, std::size_t depth,
                 std::vector<std::pair<std::uint32_t, std::string>>& path, int major);

    const std::string m_text;
    const SearchOptions m_options;
    SearchExtras m_extras; // the scan's own, walking on one thread
    std::unique_ptr<registry::Registry> m_planner;
    std::vector<std::unique_ptr<Worker>> m_workers; // one a thread beside the scan's
    std::unique_ptr<Worker> m_scanWorker;           // the scan's, for the jobs it walks
    bool m_scanHelps = false; // the scan's thread walks jobs with it (the scan's alone)
    // The threads' tasks still under way. Shared with them, so that the last one may
    // say it ended while this object goes.
    struct Ending {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    std::shared_ptr<Ending> m_ending = std::make_shared<Ending>();

    std::mutex m_mutex;
    // Each is signalled only when someone waits there for what changed: a job walked
    // or planned wakes the scan only when it waits for that job or for the plan.
    std::condition_variable m_jobsAdded; // the walking threads wait for jobs
    std::condition_variable m_progress;  // the scan waits for a job, or the plan's end
    static constexpr std::size_t NoJob = SIZE_MAX;
    int m_idleWalkers = 0;            // walking threads waiting on m_jobsAdded
    bool m_scanWaitsForPlan = false;  // the scan waits on m_progress for more jobs
    std::size_t m_scanAwaits = NoJob; // the job the scan waits on m_progress for
    bool m_started = false;
    bool m_planned = false; // the plan has listed every job it will
    bool m_stopping = false;
    std::atomic<bool> m_stop{false}; // m_stopping, for the walks to read as they go
    // Planned jobs in walk order; `m_taken` have gone to a thread, `m_offered` to the scan.
    std::deque<std::unique_ptr<SubtreeJob>> m_jobs;
    std::deque<bool> m_done;
    std::size_t m_taken = 0;
    std::size_t m_offered = 0;
    std::size_t m_heldNodes = 0; // in the trees of the jobs walked and not yet released
    // Root handle and name of each row of the table (the first row has none).
    std::vector<std::pair<registry::Handle, std::string>> m_roots;
};

} // namespace tolmark::engine
