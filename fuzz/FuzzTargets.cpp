#include "FuzzTargets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "registry/HiveLog.h"
#include "registry/HiveRecords.h"
#include "registry/HiveRecovery.h"
#include "registry/HiveRegistry.h"
#include "registry/MemoryRegistry.h"
#include "registry/RegFile.h"
#include "registry/Registry.h"

namespace tolmark::fuzz {

using namespace registry;

namespace {

// Depth-first over everything below `start`, with the calls a scan makes (and, with
// `states`, the one a search of deleted records adds).
void walk(Registry& registry, Handle start, bool states = false) {
    struct Level {
        Handle key;
        std::uint32_t next = 0;
    };
    std::vector<Level> stack{{start}};
    std::string name, data;
    std::uint32_t type = 0, subkeys = 0;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == 0) {
            registry.queryInfoKey(level.key, subkeys);
            for (std::uint32_t i = 0;
                 registry.enumValue(level.key, i, name, type, data) == ERROR_SUCCESS; ++i) {
                if (states) {
                    registry.recordState(level.key, i);
                }
            }
            if (states) {
                registry.recordState(level.key, KeyItself);
            }
        }
        const Status status = registry.enumKey(level.key, level.next++, name, MaxSubkeyNameLength);
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            if (stack.size() > 1) {
                registry.closeKey(level.key);
            }
            stack.pop_back();
            continue;
        }
        Handle child = NullHandle;
        if (registry.openKey(level.key, name, KEY_READ, child) == ERROR_SUCCESS) {
            stack.push_back({child});
        }
    }
}

// The hive and the logs of a hive target's input.
std::vector<std::string_view> splitInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = input.find(LogSeparator, at);
        parts.push_back(input.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos || parts.size() == 4) {
            break;
        }
        at = next + LogSeparator.size();
    }
    return parts;
}

std::vector<hivelog::LogFile> logsOf(const std::vector<std::string_view>& parts) {
    std::vector<hivelog::LogFile> logs;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        logs.push_back({"fuzz.LOG" + std::to_string(i), parts[i]});
    }
    return logs;
}

} // namespace

void runHive(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = splitInput(data, size);
    std::string hive(parts[0]);
    hivelog::replayInPlace("fuzz", hive, logsOf(parts));
    if (auto opened = HiveRegistry::open("fuzz", std::move(hive), nullptr)) {
        walk(*opened, HiveRegistry::RootHandle);
    }
}

void runRecovery(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = splitInput(data, size);
    const std::string_view file = parts[0];
    // The pass alone, over bins of the size the header states, cut to what is there.
    if (file.size() >= records::BaseBlockSize + 4) {
        const records::BaseBlock base(file);
        const std::size_t present = file.size() - records::BaseBlockSize;
        const std::size_t bins = std::min<std::size_t>(base.hiveBinsSize(), present);
        recoverDeleted(bytes::at(file, records::BaseBlockSize), bins, present - bins,
                       base.rootCell());
    }
    std::string hive(file);
    const hivelog::Replay replay = hivelog::replayInPlace("fuzz", hive, logsOf(parts));
    std::unique_ptr<HiveRegistry> opened = HiveRegistry::open("fuzz", std::move(hive), nullptr);
    if (!opened) {
        return;
    }
    if (replay.outcome == hivelog::Replay::Outcome::Applied) {
        if (auto primary = HiveRegistry::open("fuzz", std::string(file), nullptr)) {
            opened->includeRemovedByLogs(std::move(primary));
        }
    }
    opened->includeDeleted();
    walk(*opened, HiveRegistry::RootHandle, true);
}

void runRegFile(const std::uint8_t* data, std::size_t size) {
    MemoryRegistry registry;
    RegLoadReport report;
    loadRegText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg", registry,
                report, nullptr);
    for (const PredefinedRoot& root : Roots) {
        walk(registry, root.handle);
    }
}

} // namespace tolmark::fuzz
