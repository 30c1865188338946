// A depth-first walk of a hive file with hivex, an independent reader: the oracle the
// tests hold our counts against, and the bare walk the hive benchmark measures. Header
// only; its users link hivex.
#pragma once

#include <cstdlib>
#include <optional>
#include <vector>

#include <hivex.h>

namespace tolmark::testing {

struct HivexCounts {
    long keys = 0;
    long values = 0;
    long bytes = 0; // of the values' data, when it was fetched
};

// The keys and values of the hive file at `path` as hivex walks them; with `fetch`,
// every key name, value name and value's data is also read (and let go), as a search
// must. Empty when hivex cannot open the file.
inline std::optional<HivexCounts> hivexWalk(const char* path, bool fetch) {
    hive_h* h = hivex_open(path, 0);
    if (!h) {
        return std::nullopt;
    }
    HivexCounts counts;
    std::vector<hive_node_h> stack{hivex_root(h)};
    while (!stack.empty()) {
        const hive_node_h node = stack.back();
        stack.pop_back();
        ++counts.keys;
        if (fetch) {
            std::free(hivex_node_name(h, node));
        }
        if (hive_value_h* vs = hivex_node_values(h, node)) {
            for (std::size_t v = 0; vs[v]; ++v) {
                ++counts.values;
                if (!fetch) {
                    continue;
                }
                std::free(hivex_value_key(h, vs[v]));
                hive_type type;
                std::size_t length = 0;
                if (char* data = hivex_value_value(h, vs[v], &type, &length)) {
                    counts.bytes += static_cast<long>(length);
                    std::free(data);
                }
            }
            std::free(vs);
        }
        if (hive_node_h* children = hivex_node_children(h, node)) {
            for (std::size_t c = 0; children[c]; ++c) {
                stack.push_back(children[c]);
            }
            std::free(children);
        }
    }
    hivex_close(h);
    return counts;
}

} // namespace tolmark::testing
