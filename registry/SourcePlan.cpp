#include "SourcePlan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "FolderNames.h"
#include "WindowsLayout.h"

namespace tolmark::registry {

namespace fs = std::filesystem;

namespace {

PlannedSource refused(const Source& source, std::string error) {
    PlannedSource planned;
    planned.source = source;
    planned.error = std::move(error);
    return planned;
}

PlannedSource folderMount(const Source& source) {
    return refused(source, source.path + ": --mount takes a hive or .reg file, not a folder");
}

// Where a hive named without --mount goes: where Windows mounts it when its base block
// (`head`) names it, unless another hive is there by then; else under
// HKEY_LOCAL_MACHINE by its file name.
void placeByHeader(PlannedHive& hive, const std::string& fileName, std::string_view head) {
    const std::string fallback = "HKEY_LOCAL_MACHINE\\" + fileName;
    const std::string embedded = hiveFileName(head);
    const std::string windowsKey = windowsKeyOfHive(embedded);
    if (windowsKey.empty()) {
        hive.key = fallback;
        return;
    }
    hive.key = windowsKey;
    hive.fallback = fallback;
    hive.calledItself = embedded;
}

PlannedSource namedHive(const Source& source, SourceProbe probe) {
    PlannedSource planned;
    planned.kind = PlannedSource::Kind::Hive;
    planned.source = source;
    PlannedHive hive;
    hive.file = source.path;
    hive.name = probe.name;
    if (source.mountKey) {
        hive.key = *source.mountKey;
    } else {
        placeByHeader(hive,
                      source.path == "-" ? probe.name : fromPath(toPath(source.path).filename()),
                      probe.head);
    }
    hive.probe = std::move(probe);
    planned.hives.push_back(std::move(hive));
    return planned;
}

// A hive of a folder source as its folder's plan found it, with its logs.
PlannedHive plannedFrom(HiveMount mount) {
    PlannedHive hive;
    hive.file = mount.file;
    hive.name = std::move(mount.file);
    hive.key = std::move(mount.key);
    hive.required = mount.required;
    hive.notices = std::move(mount.notices);
    hive.logs = std::move(mount.logs);
    hive.logNotices = std::move(mount.logNotices);
    hive.user = std::move(mount.user);
    hive.currentUserKey = std::move(mount.currentUserKey);
    return hive;
}

PlannedSource windowsFolder(const Source& source) {
    WindowsLayout layout;
    if (std::string error; !windowsFolderLayout(source.path, layout, &error)) {
        return refused(source, std::move(error));
    }
    PlannedSource planned;
    planned.kind = PlannedSource::Kind::WindowsFolder;
    planned.source = source;
    planned.folder = layout.folder;
    planned.notices = std::move(layout.leftOut);
    for (HiveMount& mount : layout.hives) {
        planned.hives.push_back(plannedFrom(std::move(mount)));
    }
    return planned;
}

PlannedSource hiveFolder(const Source& source, const SourceProbe& probe) {
    PlannedSource planned;
    planned.kind = PlannedSource::Kind::HiveFolder;
    planned.source = source;
    const fs::path folder = toPath(source.path);
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    planned.folder = fromPath(ec ? folder : absolute.lexically_normal());
    for (std::size_t i = 0; i < probe.hiveFiles.size(); ++i) {
        HiveMount mount;
        std::vector<Notice> leftOut;
        PlannedHive hive;
        if (planFolderHive(folder, toPath(probe.hiveFiles[i]), mount, leftOut)) {
            hive = plannedFrom(std::move(mount));
            placeByHeader(hive, fromPath(toPath(hive.file).filename()), probe.hiveHeads[i]);
        } else {
            hive.file = hive.name = probe.hiveFiles[i];
            hive.leftOut = true;
            hive.notices = std::move(leftOut);
        }
        hive.required = false;
        planned.hives.push_back(std::move(hive));
    }
    // What is not a regular file is said once: a hive's log by its hive, the rest here.
    for (const std::string& entry : probe.notRegular) {
        std::vector<Notice> said;
        checkFileOfFolder(folder, toPath(entry), said);
        for (Notice& notice : said) {
            const bool saidAsLog = std::any_of(
                planned.hives.begin(), planned.hives.end(), [&](const PlannedHive& hive) {
                    return std::any_of(
                        hive.logNotices.begin(), hive.logNotices.end(),
                        [&](const Notice& log) { return log.message == notice.message; });
                });
            if (!saidAsLog) {
                planned.notices.push_back(std::move(notice));
            }
        }
    }
    return planned;
}

PlannedSource winePrefix(const Source& source) {
    PlannedSource planned;
    planned.kind = PlannedSource::Kind::WinePrefix;
    planned.source = source;
    const fs::path folder = toPath(source.path);
    planned.folder = source.path;
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        const auto file = findEntry(folder, name);
        if (!isFileEntry(file)) {
            continue;
        }
        PlannedRegFile reg;
        reg.file = fromPath(*file);
        reg.leftOut = !checkFileOfFolder(folder, *file, reg.notices);
        planned.regFiles.push_back(std::move(reg));
    }
    if (const auto server = findEntry(folder, "wineserver"); isFileEntry(server)) {
        checkFileOfFolder(folder, *server, planned.closingNotices);
    }
    return planned;
}

PlannedSource planSource(const Source& source, SourceProbe probe, SourcePlan& plan) {
    switch (probe.kind) {
    case SourceKind::Hive:
    case SourceKind::Win9xHive:
        return namedHive(source, std::move(probe));
    case SourceKind::RegText: {
        PlannedSource planned;
        planned.kind = PlannedSource::Kind::RegText;
        planned.source = source;
        planned.probe = std::move(probe);
        return planned;
    }
    case SourceKind::WinePrefix:
        return source.mountKey ? folderMount(source) : winePrefix(source);
    case SourceKind::WindowsFolder:
        if (source.mountKey) {
            return folderMount(source);
        }
        plan.windowsFolderNamed = true;
        return windowsFolder(source);
    case SourceKind::HiveFolder:
        return source.mountKey ? folderMount(source) : hiveFolder(source, probe);
    }
    return refused(source, source.path + ": not a source");
}

} // namespace

SourcePlan planSources(const std::vector<Source>& sources, std::vector<SourceProbe> probes,
                       const std::string& refusal) {
    SourcePlan plan;
    if (sources.empty()) {
        PlannedSource sample;
        sample.kind = PlannedSource::Kind::Sample;
        plan.sources.push_back(std::move(sample));
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        plan.sources.push_back(i < probes.size()
                                   ? planSource(sources[i], std::move(probes[i]), plan)
                                   : refused(sources[i], refusal));
        if (plan.sources.back().kind == PlannedSource::Kind::Refused) {
            break; // the sources after a refused one are never reached
        }
    }
    return plan;
}

} // namespace tolmark::registry
