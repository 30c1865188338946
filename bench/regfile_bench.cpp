// Loading .reg text against reading the same bytes and finding their lines: the
// loader's cost over the least any line-based reader must spend. Runs over the
// bundled sample and every .reg file of the shared data that is present.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "registry/RegFile.h"

using tolmark::registry::MemoryRegistry;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void readAndSplit(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const std::string bytes = readAll(path);
        benchmark::DoNotOptimize(std::count(bytes.begin(), bytes.end(), '\n'));
    }
}

void loadFile(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        auto reg = std::make_unique<MemoryRegistry>();
        tolmark::registry::RegLoadReport report;
        if (std::string error; !tolmark::registry::loadRegFile(path, *reg, report, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming(); // freeing the tree is not loading
        reg.reset();
        state.ResumeTiming();
    }
}

// One key with `count` subkeys listed in ascending, descending or shuffled name order:
// loading costs about the same in any order.
enum class Order { Ascending, Descending, Shuffled };

std::string siblings(int count, Order order) {
    std::vector<int> numbers(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        numbers[static_cast<std::size_t>(i)] = i;
    }
    if (order == Order::Descending) {
        std::reverse(numbers.begin(), numbers.end());
    } else if (order == Order::Shuffled) {
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    }
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    char name[16];
    for (const int n : numbers) {
        std::snprintf(name, sizeof name, "k%07d", n);
        text += "[HKEY_CURRENT_USER\\Software\\Many\\";
        text += name;
        text += "]\n";
    }
    return text;
}

void loadSiblings(benchmark::State& state, Order order) {
    const std::string text = siblings(static_cast<int>(state.range(0)), order);
    for (auto _ : state) {
        auto reg = std::make_unique<MemoryRegistry>();
        tolmark::registry::RegLoadReport report;
        if (std::string error;
            !tolmark::registry::loadRegText(text, "siblings.reg", *reg, report, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming();
        reg.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void loadSample(benchmark::State& state) {
    for (auto _ : state) {
        MemoryRegistry reg;
        tolmark::registry::RegLoadReport report;
        benchmark::DoNotOptimize(tolmark::registry::loadSampleRegistry(reg, report, nullptr));
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("LoadSample", loadSample)->Unit(benchmark::kMillisecond);
    for (const auto& [name, order] :
         {std::pair{"Ascending", Order::Ascending}, std::pair{"Descending", Order::Descending},
          std::pair{"Shuffled", Order::Shuffled}}) {
        benchmark::RegisterBenchmark((std::string("LoadSiblings/") + name).c_str(), loadSiblings,
                                     order)
            ->Arg(200000)
            ->Arg(400000)
            ->Unit(benchmark::kMillisecond);
    }
    const std::filesystem::path data = std::filesystem::path(TOLMARK_SHARED_DATA) / "reg";
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data, ec)) {
        if (entry.path().extension() == ".reg") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        benchmark::RegisterBenchmark(("ReadAndSplit/" + name).c_str(), readAndSplit, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LoadRegFile/" + name).c_str(), loadFile, file)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
