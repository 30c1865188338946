// The baseline for hive search speed: a bare depth-first walk of hive files with
// hivex's C API, fetching every key name, value name and value's bytes and doing
// nothing else. Prints the counts and the time the walk took.
#include <chrono>
#include <cstdio>

#include "support/HivexWalk.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hive_walk HIVE...\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    tolmark::testing::HivexCounts total;
    for (int i = 1; i < argc; ++i) {
        const auto counts = tolmark::testing::hivexWalk(argv[i], true);
        if (!counts) {
            std::perror(argv[i]);
            return 2;
        }
        total.keys += counts->keys;
        total.values += counts->values;
        total.bytes += counts->bytes;
    }
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("keys %ld values %ld bytes %ld ms %.1f\n", total.keys, total.values, total.bytes,
                ms);
    return 0;
}
