// Shared helpers of the hive tests: where the real hives are, their manifest, and
// a plain depth-first walk through the registry interface that counts what it sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/HiveRegistry.h"
#include "registry/Registry.h"

namespace tolmark::registry::testing {

inline std::filesystem::path sharedData() {
    return TOLMARK_SHARED_DATA;
}
inline std::string hivePath(const std::string& name) {
    return (sharedData() / "hives" / name).string();
}
inline std::string regPath(const std::string& name) {
    return (sharedData() / "reg" / name).string();
}

// Skips the calling test when the shared data set (or one file of it) is absent.
#define REQUIRE_SHARED_FILE(path)                                                                  \
    do {                                                                                           \
        if (!std::filesystem::exists(path)) {                                                      \
            GTEST_SKIP() << "shared registry data not found: " << (path);                          \
        }                                                                                          \
    } while (0)

struct ManifestRow {
    std::string file; // relative to the data folder, e.g. "hives/minimal"
    long keys = -1;   // what can be read; -1 when the manifest gives none
    long values = -1;
    bool dirty = false;
    bool opens = false;   // hivex opens it
    bool damaged = false; // opens, but not all of it can be read
};

inline std::vector<ManifestRow> readManifest() {
    std::vector<ManifestRow> rows;
    std::ifstream in(sharedData() / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() < 8) {
            continue;
        }
        ManifestRow row;
        row.file = fields[0];
        row.keys = fields[3].empty() ? -1 : std::stol(fields[3]);
        row.values = fields[4].empty() ? -1 : std::stol(fields[4]);
        row.dirty = fields[6] == "True";
        row.opens = fields[7].starts_with("yes");
        row.damaged = row.opens && fields.size() > 12 && fields[12].starts_with("negative:");
        // The manifest counts what hivex reads, and hivex gives up on the whole list
        // of this hive's root for one bad entry; the other 99 subkeys (with a value
        // each) can be read.
        if (row.file == "hives/corrupt_sub_key_list.hiv" && row.keys == 1 && row.values == 0) {
            row.keys = 100;
            row.values = 99;
        }
        rows.push_back(row);
    }
    return rows;
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the subkeys of `key` in enumeration order.
// The messages of a hive's damage, in order.
inline std::vector<std::string> damageLines(const HiveRegistry& hive) {
    std::vector<std::string> lines;
    for (const Notice& notice : hive.damage()) {
        lines.push_back(notice.message);
    }
    return lines;
}

inline std::vector<std::string> subkeyNames(Registry& registry, Handle key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; registry.enumKey(key, i, name, 0xFFFFFFFFu) == ERROR_SUCCESS; ++i) {
        names.push_back(name);
    }
    return names;
}

// "name=data" for each value of `key` in enumeration order, string data without its NUL.
inline std::vector<std::string> valueTexts(Registry& registry, Handle key) {
    std::vector<std::string> out;
    std::string name, data;
    std::uint32_t type = 0;
    for (std::uint32_t i = 0; registry.enumValue(key, i, name, type, data) == ERROR_SUCCESS; ++i) {
        if (type == REG_SZ && !data.empty() && data.back() == '\0') {
            data.pop_back();
        }
        out.push_back(name + "=" + data);
    }
    return out;
}

struct WalkCounts {
    long keys = 0; // the start key, every enumerated subkey, opened or not
    long values = 0;
    long unopenable = 0;                         // subkeys that answered an error at their open
    std::uint32_t maxNameStatus = ERROR_SUCCESS; // first unexpected status met
};

// Walks everything below `start` (which counts as one key), closing what it opens;
// stops after `maxKeys` keys (a walk that would not end otherwise fails its counts).
inline WalkCounts walkAll(Registry& registry, Handle start, long maxKeys = -1) {
    WalkCounts counts;
    counts.keys = 1;
    struct Level {
        Handle handle;
        std::uint32_t next;
    };
    std::vector<Level> stack{{start, 0}};
    std::string name, data;
    std::uint32_t type = 0;
    auto values = [&](Handle key) {
        for (std::uint32_t i = 0;; ++i) {
            const Status status = registry.enumValue(key, i, name, type, data);
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (status != ERROR_SUCCESS && counts.maxNameStatus == ERROR_SUCCESS) {
                counts.maxNameStatus = static_cast<std::uint32_t>(status);
            }
            ++counts.values;
        }
    };
    values(start);
    while (!stack.empty() && counts.keys != maxKeys) {
        Level& level = stack.back();
        const Status status = registry.enumKey(level.handle, level.next++, name, 0xFFFFFFFFu);
        if (status != ERROR_SUCCESS) {
            if (status != ERROR_NO_MORE_ITEMS && counts.maxNameStatus == ERROR_SUCCESS) {
                counts.maxNameStatus = static_cast<std::uint32_t>(status);
            }
            if (stack.size() > 1) {
                registry.closeKey(level.handle);
            }
            stack.pop_back();
            continue;
        }
        ++counts.keys;
        Handle child = NullHandle;
        if (registry.openKey(level.handle, name, KEY_READ, child) != ERROR_SUCCESS) {
            ++counts.unopenable;
            continue;
        }
        values(child);
        stack.push_back({child, 0});
    }
    for (; stack.size() > 1; stack.pop_back()) {
        registry.closeKey(stack.back().handle);
    }
    return counts;
}

// Every answer a depth-first walk below `key` gets, one line each, in walk order: the
// key's info, each value's status, name, type and data, each subkey's name and the
// status of its open. Two registries that answer alike give equal lines.
inline void walkAnswers(Registry& registry, Handle key, std::vector<std::string>& out) {
    KeyInfo info;
    const Status infoStatus = registry.queryKeyInfo(key, info);
    out.push_back("info " + std::to_string(infoStatus) + " " + std::to_string(info.subkeys) + " " +
                  std::to_string(info.values) + " " + std::to_string(info.lastWriteTime));
    std::string name, data;
    std::uint32_t type = 0;
    for (std::uint32_t i = 0;; ++i) {
        const Status status = registry.enumValue(key, i, name, type, data);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        out.push_back("value " + std::to_string(status) + " " + name + " " + std::to_string(type) +
                      " " + data);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            break;
        }
    }
    for (std::uint32_t i = 0;; ++i) {
        const Status status = registry.enumKey(key, i, name, MaxSubkeyNameLength);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        out.push_back("key " + std::to_string(status) + " " + name);
        if (status != ERROR_SUCCESS) {
            if (status == ERROR_MORE_DATA) {
                continue;
            }
            break;
        }
        Handle child = NullHandle;
        const Status opened = registry.openKey(key, name, KEY_READ, child);
        out.push_back("open " + std::to_string(opened));
        if (opened == ERROR_SUCCESS) {
            walkAnswers(registry, child, out);
            registry.closeKey(child);
        }
    }
}

inline std::vector<std::string> walkAnswers(Registry& registry, Handle key) {
    std::vector<std::string> out;
    walkAnswers(registry, key, out);
    return out;
}

// The answers of walks of the six roots, each after its name.
inline std::vector<std::string> walkRootAnswers(Registry& registry) {
    std::vector<std::string> out;
    for (const PredefinedRoot& root : Roots) {
        out.emplace_back(root.name);
        walkAnswers(registry, root.handle, out);
    }
    return out;
}

} // namespace tolmark::registry::testing
