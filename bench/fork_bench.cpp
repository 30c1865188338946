// Walking one hive on several threads through forks against walking it alone: the
// most a parallel scan of a hive can gain. The pieces of work are the keys a few levels
// below the root; workers walk them on forks and leave a record for each, and the
// thread that owns the hive adopts the records in walk order (walking a piece itself
// where a record cannot be adopted), as a scan does. Runs over the largest hive of the
// shared data that is present.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "registry/HiveRegistry.h"
#include "registry/MountRegistry.h"

using namespace tolmark::registry;

namespace {

std::string largestHive() {
    for (const char* name : {"SYSTEM_WIN_10_1709", "regipy-SYSTEM", "win7_ntuser.dat"}) {
        const std::filesystem::path path =
            std::filesystem::path(TOLMARK_SHARED_DATA) / "hives" / name;
        if (std::filesystem::exists(path)) {
            return path.string();
        }
    }
    return {};
}

// Reads every value and key below `key`; returns the number of values read.
long walk(Registry& registry, Handle key) {
    long values = 0;
    std::string name, data;
    std::uint32_t type = 0;
    while (registry.enumValue(key, static_cast<std::uint32_t>(values), name, type, data) ==
           ERROR_SUCCESS) {
        benchmark::DoNotOptimize(data.data());
        ++values;
    }
    for (std::uint32_t i = 0; registry.enumKey(key, i, name, MaxSubkeyNameLength) == ERROR_SUCCESS;
         ++i) {
        Handle child = NullHandle;
        if (registry.openKey(key, name, KEY_READ, child) == ERROR_SUCCESS) {
            values += walk(registry, child);
            registry.closeKey(child);
        }
    }
    return values;
}

// A piece of work: the subkey `name` of the key at `parent`.
struct Piece {
    std::string parent;
    std::string name;
};

// Walks pieces on one registry, keeping the parent of the last one open: pieces that
// share a parent cost no path lookup, as in a scan that walks on below an open key.
class PieceWalker {
public:
    explicit PieceWalker(Registry& registry) : m_registry(registry) {}
    ~PieceWalker() { closeParent(); }
    PieceWalker(const PieceWalker&) = delete;
    PieceWalker& operator=(const PieceWalker&) = delete;

    long walkPiece(const Piece& piece) {
        if (m_parent == NullHandle || m_parentPath != piece.parent) {
            closeParent();
            if (openPath(m_registry, HiveRegistry::RootHandle, piece.parent, m_parent) !=
                ERROR_SUCCESS) {
                m_parent = NullHandle;
                return 0;
            }
            m_parentPath = piece.parent;
        }
        Handle key = NullHandle;
        if (m_registry.openKey(m_parent, piece.name, KEY_READ, key) != ERROR_SUCCESS) {
            return 0;
        }
        const long values = walk(m_registry, key);
        m_registry.closeKey(key);
        return values;
    }

private:
    void closeParent() {
        if (m_parent != NullHandle) {
            m_registry.closeKey(m_parent);
            m_parent = NullHandle;
        }
    }
    Registry& m_registry;
    Handle m_parent = NullHandle;
    std::string m_parentPath;
};

// The pieces of work: the keys `depth` levels below `key` (at `path`), in walk order.
// Returns the values of the keys above them, which no piece reads.
long split(Registry& registry, Handle key, const std::string& path, int depth,
           std::vector<Piece>& pieces) {
    long values = 0;
    std::string name, data;
    std::uint32_t type = 0;
    while (registry.enumValue(key, static_cast<std::uint32_t>(values), name, type, data) ==
           ERROR_SUCCESS) {
        ++values;
    }
    for (std::uint32_t i = 0; registry.enumKey(key, i, name, MaxSubkeyNameLength) == ERROR_SUCCESS;
         ++i) {
        if (depth == 1) {
            pieces.push_back({path, name});
            continue;
        }
        const std::string below = path.empty() ? name : path + "\\" + name;
        Handle child = NullHandle;
        if (registry.openKey(key, name, KEY_READ, child) == ERROR_SUCCESS) {
            values += split(registry, child, below, depth - 1, pieces);
            registry.closeKey(child);
        }
    }
    return values;
}

void walkAlone(benchmark::State& state) {
    const std::string path = largestHive();
    if (path.empty()) {
        state.SkipWithError("no hive of the shared data found");
        return;
    }
    long values = 0;
    for (auto _ : state) {
        auto hive = HiveRegistry::open(path, nullptr);
        values = walk(*hive, HiveRegistry::RootHandle);
    }
    state.counters["values"] = static_cast<double>(values);
}

void walkForks(benchmark::State& state) {
    const std::string path = largestHive();
    if (path.empty()) {
        state.SkipWithError("no hive of the shared data found");
        return;
    }
    const auto threads = static_cast<std::size_t>(state.range(0));
    const auto depth = static_cast<int>(state.range(1));
    long values = 0;
    long adopted = 0;
    std::size_t pieces = 0;
    for (auto _ : state) {
        auto hive = HiveRegistry::open(path, nullptr);
        std::vector<Piece> work;
        // The owner reads what lies above the pieces, then takes the pieces in order.
        values = split(*hive, HiveRegistry::RootHandle, {}, depth, work);
        struct Done {
            std::atomic<bool> ready{false};
            long values = 0;
            std::unique_ptr<ForkRecord> record;
        };
        pieces = work.size();
        std::vector<Done> done(work.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, fork = hive->fork()] {
                PieceWalker walker(*fork);
                for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
                    done[i].values = walker.walkPiece(work[i]);
                    done[i].record = forking(*fork)->takeRecord();
                    done[i].ready.store(true, std::memory_order_release);
                    done[i].ready.notify_one();
                }
            });
        }
        adopted = 0;
        PieceWalker owner(*hive);
        for (std::size_t i = 0; i < work.size(); ++i) {
            done[i].ready.wait(false, std::memory_order_acquire);
            if (hive->canAdopt(*done[i].record)) {
                hive->adopt(*done[i].record);
                values += done[i].values;
                ++adopted;
            } else {
                values += owner.walkPiece(work[i]);
            }
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["adopted"] = static_cast<double>(adopted);
    state.counters["pieces"] = static_cast<double>(pieces);
}

} // namespace

BENCHMARK(walkAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
// Threads, and how deep below the root the pieces of work lie.
BENCHMARK(walkForks)
    ->ArgsProduct({{1, 2, 4, 8}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
