#include "Sources.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "FileView.h"
#include "FolderNames.h"
#include "HiveLog.h"
#include "HiveRegistry.h"
#include "MemoryRegistry.h"
#include "MountRegistry.h"
#include "RegFile.h"
#include "SourceProbe.h"
#include "Text.h"
#include "WindowsLayout.h"
#include "WineServer.h"
#ifdef TOLMARK_HAVE_WIN32_REGISTRY
#include "Win32Registry.h"
#endif

namespace tolmark::registry {

namespace fs = std::filesystem;

namespace {

constexpr const char* NotAKeyOfThisRegistry =
    ": not a key of this registry (a path must start with HKEY_LOCAL_MACHINE, "
    "HKEY_CURRENT_USER, HKEY_USERS, HKEY_CLASSES_ROOT or HKEY_CURRENT_CONFIG)";

std::string lowerAsciiText(std::string text) {
    for (char& c : text) {
        c = lowerAscii(c);
    }
    return text;
}

fs::path absoluteFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    return ec ? folder : absolute.lexically_normal();
}

// A copy-on-write view of a hive as the bytes its logs are replayed into. Logs that
// grow the hive past its file move it into a copy of its own.
class ViewBuffer final : public hivelog::HiveBuffer {
public:
    explicit ViewBuffer(FileView& view) : m_view(view) {}
    char* data() override {
        return m_grown ? m_copy.data() : reinterpret_cast<char*>(m_view.writableData());
    }
    std::size_t size() const override { return m_grown ? m_copy.size() : m_view.size(); }
    void grow(std::size_t size) override {
        if (size <= this->size()) {
            return;
        }
        if (!m_grown) {
            m_copy.assign(reinterpret_cast<const char*>(m_view.data()), m_view.size());
            m_grown = true;
        }
        m_copy.resize(size, 0);
    }
    bool grown() const { return m_grown; }
    std::string takeGrown() { return std::move(m_copy); }

private:
    FileView& m_view;
    std::string m_copy;
    bool m_grown = false;
};

// Opening a hive: the one place the hive backend is asked for one. A hive that came
// through a pipe is read from its bytes in memory. A dirty hive (or one whose header
// checksum is wrong, which its logs may mend) with logs beside it is read with them
// replayed into a private copy when `applyLogs`; `logNote` then says what was done,
// or why nothing could be. The logs are `logs` when given, else those beside it.
HiveRegistry::OpenResult openHive(SourceProbe& probe, const std::string& path, bool applyLogs,
                                  std::string& logNote,
                                  const std::vector<std::string>* logs = nullptr) {
    if (probe.contents) {
        return HiveRegistry::open(probe.name, std::move(*probe.contents));
    }
    const std::vector<std::string> logPaths = !applyLogs ? std::vector<std::string>{}
                                              : logs     ? *logs
                                                         : hivelog::findLogs(path);
    if (logPaths.empty()) {
        return HiveRegistry::open(path);
    }
    // A dirty hive (or one refused for its checksum) is replayed into a copy-on-write
    // view of its file, which the reader then reads: only the pages the logs change are
    // copied, and the file is never written. The logs are mapped, not copied.
    auto file = std::make_unique<FileView>();
    if (!file->open(path, FileView::Access::CopyOnWrite).empty() ||
        !hivelog::isDirty({reinterpret_cast<const char*>(file->data()), file->size()})) {
        return HiveRegistry::open(path);
    }
    ViewBuffer bytes(*file);
    hivelog::Replay replay;
    {
        std::vector<FileView> views(logPaths.size());
        std::vector<hivelog::LogFile> logs;
        std::string unreadable;
        for (std::size_t i = 0; i < logPaths.size(); ++i) {
            const std::string name = fromPath(toPath(logPaths[i]).filename());
            if (const std::string error = views[i].open(logPaths[i]); !error.empty()) {
                unreadable += "; " + name + ": " + error;
                continue;
            }
            logs.push_back(
                {name, {reinterpret_cast<const char*>(views[i].data()), views[i].size()}});
        }
        replay = hivelog::replayInPlace(path, bytes, logs);
        logNote = replay.message + unreadable;
    }
    if (replay.outcome == hivelog::Replay::Outcome::Applied) {
        HiveRegistry::OpenResult replayed = bytes.grown()
                                                ? HiveRegistry::open(probe.name, bytes.takeGrown())
                                                : HiveRegistry::open(probe.name, std::move(file));
        if (replayed.hive) {
            return replayed;
        }
        logNote += "; the hive with them applied was refused (" + replayed.error +
                   "), so it is read as it stands";
    }
    return HiveRegistry::open(path);
}

// A hive opened ahead of its turn, with what its logs' replay said.
struct OpenedAhead {
    HiveRegistry::OpenResult opened;
    std::string logNote;
    bool taken = false;
};

// The hive files among `sources` (regular files whose first bytes are a hive's),
// opened at once on threads of their own: opening checks every bin of a hive, and
// several hives would otherwise be checked one after another. Nothing is said here;
// the composer takes each result in its turn and says what it says.
std::vector<std::pair<std::string, OpenedAhead>> openHivesAhead(const std::vector<Source>& sources,
                                                                bool applyLogs) {
    std::vector<std::pair<std::string, OpenedAhead>> ahead;
    if (sources.size() < 2) {
        return ahead;
    }
    for (const Source& source : sources) {
        std::error_code ec;
        if (source.path == "-" || !fs::is_regular_file(toPath(source.path), ec)) {
            continue;
        }
        std::string head(ProbeHeadSize, '\0');
        std::ifstream file(toPath(source.path), std::ios::binary);
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(file.gcount()));
        if (kindOfFile(head) == SourceKind::Hive) {
            ahead.emplace_back(source.path, OpenedAhead{});
        }
    }
    if (ahead.size() < 2) {
        return {};
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < ahead.size(); i = next++) {
            SourceProbe probe;
            probe.name = ahead[i].first;
            ahead[i].second.opened =
                openHive(probe, ahead[i].first, applyLogs, ahead[i].second.logNote);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < std::min<std::size_t>(ahead.size(), 8); ++t) {
            threads.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // Fewer threads: the ones there are, and this one, open them all.
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return ahead;
}

// Builds one registry out of the sources, in the order they come.
class Composer {
public:
    explicit Composer(const SourceOptions& options)
        : m_options(options), m_mounts(std::make_unique<MountRegistry>()) {}

    // Hives opened ahead (openHivesAhead), taken when their turn comes.
    void openedAhead(std::vector<std::pair<std::string, OpenedAhead>> ahead) {
        m_ahead = std::move(ahead);
    }

    bool add(const Source& source) {
        SourceProbe probe = probeSource(source.path);
        if (!probe.error.empty()) {
            return fail(probe.error);
        }
        switch (probe.kind) {
        case SourceKind::Hive:
        case SourceKind::Win9xHive:
            return addHiveFile(source, probe);
        case SourceKind::RegText:
            return addRegFile(source, probe);
        case SourceKind::WinePrefix:
            return !source.mountKey ? addWinePrefix(toPath(source.path)) : failFolderMount(source);
        case SourceKind::WindowsFolder:
            return !source.mountKey ? addWindowsFolder(source.path) : failFolderMount(source);
        case SourceKind::HiveFolder:
            return !source.mountKey ? addHiveFolder(source.path, probe) : failFolderMount(source);
        }
        return false;
    }

    OpenedRegistry finish() {
        if (m_options.user && !m_windowsFolderNamed && m_result.error.empty()) {
            m_result.warnings.push_back("--user " + *m_options.user +
                                        " chooses a user of a Windows folder, and no Windows "
                                        "folder was named: it changes nothing");
        }
        for (const std::string& part : m_described) {
            m_result.description += (m_result.description.empty() ? "" : "; ") + part;
        }
        if (!m_result.error.empty()) {
            return std::move(m_result);
        }
        if (!m_views) {
            // Only regedit exports: their keys stand where their own paths put them.
            m_result.registry = std::move(m_memoryOwned);
        } else {
            addViews();
            m_result.registry = std::move(m_mounts);
        }
        return std::move(m_result);
    }

    bool addSample() {
        const RegLoadReport report = loadSampleRegistry(memory());
        note(report.warnings);
        m_described.push_back("the sample registry");
        m_result.untimedSources.push_back("the sample registry");
        return report.ok || fail(report.error);
    }

private:
    bool fail(std::string message) {
        if (m_result.error.empty()) {
            m_result.error = std::move(message);
        }
        return false;
    }

    bool failFolderMount(const Source& source) {
        return fail(source.path + ": --mount takes a hive or .reg file, not a folder");
    }

    void note(const std::vector<std::string>& warnings) {
        m_result.warnings.insert(m_result.warnings.end(), warnings.begin(), warnings.end());
    }

    // The in-memory registry every .reg source loads into. In a composed registry it
    // is mounted at the roots from the first time it is needed.
    MemoryRegistry& memory() {
        if (!m_memory) {
            m_memoryOwned = std::make_unique<MemoryRegistry>();
            m_memory = m_memoryOwned.get();
            if (m_views) {
                mountMemory();
            }
        }
        return *m_memory;
    }

    void mountMemory() {
        m_mounts->adopt(std::move(m_memoryOwned));
        for (Handle root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                            HKEY_CURRENT_CONFIG}) {
            m_mounts->mount(rootNameOf(root), {m_memory, root, {}});
        }
    }

    // From the first hive, folder or Wine file on, the sources compose through mounts.
    void useMounts() {
        if (!m_views) {
            m_views = true;
            if (m_memory) {
                mountMemory();
            }
        }
    }

    // Says once per prefix when Wine is running in it.
    void checkWineServer(const fs::path& prefix) {
        const std::string name = fromPath(prefix);
        const auto& running = m_result.runningWinePrefixes;
        if (std::find(running.begin(), running.end(), name) != running.end()) {
            return;
        }
        if (const long pid = runningWineServer(name)) {
            m_result.runningWinePrefixes.push_back(name);
            m_result.warnings.push_back(
                name + ": Wine is running in this prefix (wineserver, process " +
                std::to_string(pid) +
                "), so its newest registry changes may not be saved to its files yet; they are "
                "saved when it exits (wait for that with 'wineserver -w')");
        }
    }

    bool addRegFile(const Source& source, const SourceProbe& probe) {
        MemoryRegistry& mem = memory();
        MemoryRegistry::Key* at = nullptr;
        if (source.mountKey) {
            const std::string& key = *source.mountKey;
            const std::size_t slash = key.find('\\');
            const Handle root = rootHandleByName(key.substr(0, slash));
            MemoryRegistry::Key* rootKey = root == NullHandle ? nullptr : mem.root(root);
            if (!rootKey) {
                return fail(key + NotAKeyOfThisRegistry);
            }
            at = slash == std::string::npos
                     ? rootKey
                     : &MemoryRegistry::createPath(*rootKey,
                                                   std::string_view(key).substr(slash + 1));
        }
        const RegLoadReport report = loadRegText(*probe.contents, probe.name, mem, at);
        note(report.warnings);
        if (!report.ok) {
            return fail(report.error);
        }
        m_described.push_back(probe.name);
        if (report.format != RegFormat::Wine2) {
            m_result.untimedSources.push_back(probe.name);
        }
        if (report.format == RegFormat::Wine2) {
            useMounts();
            mountWineUser(report, source.mountKey.has_value());
            if (source.path != "-") {
                // A Wine file named alone may still be a file of a prefix in use.
                const fs::path folder = absoluteFolder(toPath(source.path).parent_path());
                if (isWinePrefix(folder)) {
                    checkWineServer(folder);
                }
            }
        }
        return true;
    }

    // Wine keeps the user's hive as HKEY_CURRENT_USER and, as Windows does, under
    // HKEY_USERS by the SID the file's header names.
    void mountWineUser(const RegLoadReport& report, bool mountedElsewhere) {
        constexpr std::string_view prefix = "\\User\\";
        const std::string_view relative = report.wineRelativeTo;
        if (mountedElsewhere || !relative.starts_with(prefix)) {
            return;
        }
        const std::string_view sid = relative.substr(prefix.size());
        if (sid.empty() || sid == ".Default" || sid.find('\\') != std::string_view::npos) {
            return;
        }
        m_mounts->mount("HKEY_USERS\\" + std::string(sid), {m_memory, HKEY_CURRENT_USER, {}});
    }

    bool mountTree(Registry& tree, Handle root, const std::string& key) {
        if (!m_mounts->mount(key, {&tree, root, {}})) {
            return false;
        }
        m_mountedKeys.push_back(lowerAsciiText(key));
        return true;
    }

    bool isMounted(const std::string& key) const {
        return std::find(m_mountedKeys.begin(), m_mountedKeys.end(), lowerAsciiText(key)) !=
               m_mountedKeys.end();
    }

    // Where a hive named without --mount goes: where Windows mounts it when its base
    // block names it, else under HKEY_LOCAL_MACHINE by its file name.
    std::string placeOf(const SourceProbe& probe, const std::string& path) {
        const std::string fileName = path == "-" ? probe.name : fromPath(toPath(path).filename());
        const std::string fallback = "HKEY_LOCAL_MACHINE\\" + fileName;
        const std::string embedded = hiveFileName(probe.head);
        const std::string windowsKey = windowsKeyOfHive(embedded);
        if (windowsKey.empty()) {
            return fallback;
        }
        if (isMounted(windowsKey)) {
            m_result.warnings.push_back(probe.name + ": the hive calls itself " + embedded +
                                        ", but another source is already at " + windowsKey +
                                        "; it goes under " + fallback);
            return fallback;
        }
        return windowsKey;
    }

    // Opens a hive file once; the same file named twice is the same hive. A pipe's
    // bytes are handed over to the hive, not copied. `logs`: as openHive takes them.
    HiveRegistry* openHiveOnce(SourceProbe& probe, const std::string& path, bool required,
                               const std::vector<std::string>* logs = nullptr) {
        std::error_code ec;
        const std::string identity =
            probe.contents ? std::string() : fromPath(fs::weakly_canonical(toPath(path), ec));
        for (auto& [known, hive] : m_hives) {
            if (!identity.empty() && known == identity) {
                return hive;
            }
        }
        std::string logNote;
        HiveRegistry::OpenResult opened;
        if (OpenedAhead* ahead = takeAhead(probe, path)) {
            opened = std::move(ahead->opened);
            logNote = std::move(ahead->logNote);
        } else {
            opened = openHive(probe, path, m_options.applyLogs, logNote, logs);
        }
        if (!logNote.empty()) {
            (opened.hive && !opened.hive->dirty() ? m_result.notes : m_result.warnings)
                .push_back(logNote);
        }
        if (!opened.hive) {
            if (required) {
                fail(opened.error);
            } else {
                m_result.warnings.push_back(opened.error + "; left out");
                m_result.hiveLeftOut = true;
            }
            return nullptr;
        }
        if (opened.hive->dirty()) {
            // Said once: the logs' note already says it is read as it stands, and why.
            if (logNote.empty()) {
                m_result.warnings.push_back(
                    probe.name +
                    ": the hive is dirty (it has changes in transaction logs that were never "
                    "applied); it is read as it stands");
            }
            m_result.dirtyFiles.push_back(probe.name);
        }
        HiveRegistry& hive = m_mounts->adopt(std::move(opened.hive));
        m_hives.emplace_back(identity, &hive);
        m_result.hives.push_back(&hive);
        return &hive;
    }

    bool mountHive(HiveRegistry& hive, const std::string& key) {
        return mountTree(hive, HiveRegistry::RootHandle, key);
    }

    bool addHiveFile(const Source& source, SourceProbe& probe,
                     const HiveMount* ofFolder = nullptr) {
        useMounts();
        HiveRegistry* hive = ofFolder ? openFolderHive(*ofFolder, probe, false)
                                      : openHiveOnce(probe, source.path, true);
        if (!hive) {
            return ofFolder != nullptr; // a hive of a folder is left out, not the folder
        }
        const std::string key = source.mountKey ? *source.mountKey : placeOf(probe, source.path);
        if (!mountHive(*hive, key)) {
            return fail(key + NotAKeyOfThisRegistry);
        }
        m_described.push_back(probe.name + " at " + key);
        return true;
    }

    // Says what a folder source says of a file it found by name (checkFileOfFolder);
    // false when the file is left out.
    bool checkFile(const fs::path& folder, const std::optional<fs::path>& file) {
        std::error_code ec;
        if (!file || fs::symlink_status(*file, ec).type() == fs::file_type::not_found ||
            fs::is_directory(*file, ec)) {
            return false;
        }
        bool leaveOut = false;
        if (std::string warning = checkFileOfFolder(folder, *file, leaveOut); !warning.empty()) {
            m_result.warnings.push_back(std::move(warning));
        }
        m_result.hiveLeftOut = m_result.hiveLeftOut || leaveOut;
        return !leaveOut;
    }

    // A hive a folder source planned: what the plan says of it and its logs, then the
    // hive opened with the logs the plan names.
    HiveRegistry* openFolderHive(const HiveMount& mount, SourceProbe& probe, bool required) {
        if (!mount.warning.empty()) {
            m_result.warnings.push_back(mount.warning);
        }
        if (m_options.applyLogs) {
            note(mount.logWarnings);
        }
        if (!probe.error.empty()) {
            m_result.warnings.push_back(probe.error + "; left out");
            m_result.hiveLeftOut = true;
            return nullptr;
        }
        return openHiveOnce(probe, mount.file, required, &mount.logs);
    }

    // A folder of loose hive files: each hive as if it were named on its own.
    bool addHiveFolder(const std::string& folder, const SourceProbe& folderProbe) {
        useMounts();
        for (const std::string& name : folderProbe.notRegular) {
            checkFile(toPath(folder), toPath(name));
        }
        bool any = false;
        for (const std::string& file : folderProbe.hiveFiles) {
            HiveMount mount;
            std::string leftOut;
            if (!planFolderHive(toPath(folder), toPath(file), mount, leftOut)) {
                m_result.warnings.push_back(std::move(leftOut));
                m_result.hiveLeftOut = true;
                continue;
            }
            SourceProbe probe = probeSource(file, ProbeOpen::FileOfFolder);
            const std::size_t described = m_described.size();
            if (!addHiveFile({file, std::nullopt}, probe, &mount)) {
                return false;
            }
            any = any || m_described.size() > described;
        }
        if (!any) {
            return fail(fromPath(absoluteFolder(toPath(folder))) +
                        ": no hive of this folder could be opened");
        }
        return true;
    }

    bool addWinePrefix(const fs::path& folder) {
        for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
            const auto file = findEntry(folder, name);
            if (!checkFile(folder, file)) {
                continue;
            }
            const SourceProbe probe = probeSource(fromPath(*file), ProbeOpen::FileOfFolder);
            if (!probe.error.empty()) {
                return fail(probe.error);
            }
            if (probe.kind != SourceKind::RegText) {
                return fail(probe.name + ": not a .reg file");
            }
            if (!addRegFile({fromPath(*file), std::nullopt}, probe)) {
                return false;
            }
        }
        useMounts();
        checkFile(folder, findEntry(folder, "wineserver"));
        checkWineServer(absoluteFolder(folder));
        return true;
    }

    bool addWindowsFolder(const std::string& folder) {
        m_windowsFolderNamed = true;
        useMounts();
        const WindowsLayout layout = windowsFolderLayout(folder);
        if (!layout.error.empty()) {
            return fail(layout.error);
        }
        note(layout.leftOut);
        m_result.hiveLeftOut = m_result.hiveLeftOut || !layout.leftOut.empty();
        bool any = false;
        std::vector<std::string> users;
        std::vector<std::pair<const HiveMount*, HiveRegistry*>> opened;
        for (const HiveMount& mount : layout.hives) {
            SourceProbe probe = probeSource(mount.file, ProbeOpen::FileOfFolder);
            HiveRegistry* hive = openFolderHive(mount, probe, mount.required);
            if (!hive) {
                if (mount.required) {
                    return false;
                }
                continue;
            }
            any = mountHive(*hive, mount.key) || any;
            opened.emplace_back(&mount, hive);
            if (!mount.user.empty() && mount.currentUserKey == "HKEY_CURRENT_USER") {
                users.push_back(mount.user);
            }
        }
        if (!any) {
            return fail(layout.folder + ": no hive of this Windows folder could be opened");
        }
        m_described.push_back(layout.folder + " (Windows folder)");
        const CurrentUserChoice choice = chooseCurrentUser(layout.folder, users, m_options.user);
        if (!choice.error.empty()) {
            return fail(choice.error);
        }
        if (!choice.warning.empty()) {
            m_result.warnings.push_back(choice.warning);
        }
        if (choice.user) {
            for (const auto& [mount, hive] : opened) {
                if (mount->user == *choice.user) {
                    mountHive(*hive, mount->currentUserKey);
                }
            }
        }
        return true;
    }

    // A REG_DWORD value of a key of the composed registry; nullopt when absent.
    std::optional<std::uint32_t> readDword(std::string_view keyPath, std::string_view valueName) {
        MountRegistry& self = *m_mounts;
        Handle key = NullHandle;
        if (openPath(self, HKEY_LOCAL_MACHINE, keyPath, key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::string name, data;
        std::uint32_t type = 0;
        std::optional<std::uint32_t> found;
        for (std::uint32_t i = 0; self.enumValue(key, i, name, type, data) == ERROR_SUCCESS; ++i) {
            if (equalsAsciiNoCase(name, valueName) && type == REG_DWORD && data.size() >= 4) {
                found = static_cast<unsigned char>(data[0]) |
                        (static_cast<unsigned char>(data[1]) << 8) |
                        (static_cast<unsigned char>(data[2]) << 16) |
                        (static_cast<std::uint32_t>(static_cast<unsigned char>(data[3])) << 24);
            }
        }
        self.closeKey(key);
        return found;
    }

    bool exists(std::string_view keyPath) {
        Handle key = NullHandle;
        if (openPath(*m_mounts, HKEY_LOCAL_MACHINE, keyPath, key) != ERROR_SUCCESS) {
            return false;
        }
        m_mounts->closeKey(key);
        return true;
    }

    // HKEY_CLASSES_ROOT: the user's classes over the machine's. HKEY_CURRENT_CONFIG:
    // the current hardware profile of the control set SYSTEM\Select\Current names.
    // "Hardware Profiles\Current" is a link Windows makes at start-up, so a hive saved
    // to disk lacks it; then the profile is the one Control\IDConfigDB's CurrentConfig
    // names.
    void addViews() {
        MountRegistry& self = *m_mounts;
        self.mount("HKEY_CLASSES_ROOT", {&self, HKEY_CURRENT_USER, "Software\\Classes"});
        self.mount("HKEY_CLASSES_ROOT", {&self, HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"});
        const auto current = readDword("SYSTEM\\Select", "Current");
        if (!current || *current == 0 || *current > 999) {
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "SYSTEM\\ControlSet%03u", *current);
        const std::string controlSet = text;
        std::string profile = controlSet + "\\Hardware Profiles\\Current";
        if (!exists(profile)) {
            const auto config = readDword(controlSet + "\\Control\\IDConfigDB", "CurrentConfig");
            if (!config || *config > 9999) {
                return;
            }
            std::snprintf(text, sizeof text, "\\Hardware Profiles\\%04u", *config);
            profile = controlSet + text;
        }
        self.mount("HKEY_CURRENT_CONFIG", {&self, HKEY_LOCAL_MACHINE, profile});
    }

private:
    const SourceOptions& m_options;
    OpenedRegistry m_result;
    std::unique_ptr<MountRegistry> m_mounts;
    std::unique_ptr<MemoryRegistry> m_memoryOwned;
    MemoryRegistry* m_memory = nullptr;
    bool m_views = false;
    bool m_windowsFolderNamed = false;
    // Each hive opened, by the file it came from (empty when it came through a pipe).
    std::vector<std::pair<std::string, HiveRegistry*>> m_hives;
    std::vector<std::pair<std::string, OpenedAhead>> m_ahead;

    // The hive at `path` as opened ahead, once; null when it was not.
    OpenedAhead* takeAhead(const SourceProbe& probe, const std::string& path) {
        if (probe.contents) {
            return nullptr;
        }
        for (auto& [aheadPath, ahead] : m_ahead) {
            if (aheadPath == path && !ahead.taken) {
                ahead.taken = true;
                return &ahead;
            }
        }
        return nullptr;
    }
    std::vector<std::string> m_mountedKeys; // lower case
    std::vector<std::string> m_described;
};

} // namespace

std::vector<std::string> OpenedRegistry::damage() const {
    std::vector<std::string> lines;
    for (const HiveRegistry* hive : hives) {
        lines.insert(lines.end(), hive->damage().begin(), hive->damage().end());
    }
    return lines;
}

bool OpenedRegistry::damaged() const {
    return hiveLeftOut || std::any_of(hives.begin(), hives.end(), [](const HiveRegistry* hive) {
               return !hive->damage().empty();
           });
}

OpenedRegistry openSources(const std::vector<Source>& sources, const SourceOptions& options) {
#ifdef TOLMARK_HAVE_WIN32_REGISTRY
    // On Windows the registry to search is the machine's own.
    if (sources.empty() && !options.sample) {
        OpenedRegistry live;
        live.registry = makeLiveRegistry();
        live.description = "the live registry";
        return live;
    }
#endif
    Composer composer(options);
    if (sources.empty()) {
        composer.addSample();
    }
    composer.openedAhead(openHivesAhead(sources, options.applyLogs));
    for (const Source& source : sources) {
        if (!composer.add(source)) {
            break;
        }
    }
    return composer.finish();
}

std::optional<Source> parseMount(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
        return std::nullopt;
    }
    return Source{argument.substr(equals + 1), argument.substr(0, equals)};
}

bool isEmptyRoot(Registry& registry, Handle root) {
    std::uint32_t subkeys = 0;
    if (registry.queryInfoKey(root, subkeys) != ERROR_SUCCESS || subkeys != 0) {
        return false;
    }
    std::string name, data;
    std::uint32_t type = 0;
    return registry.enumValue(root, 0, name, type, data) == ERROR_NO_MORE_ITEMS;
}

std::vector<Source> defaultSources(const char* winePrefix, const char* home) {
    if (winePrefix && *winePrefix) {
        return {Source{winePrefix, std::nullopt}};
    }
    if (home && *home) {
        const fs::path wine = toPath(home) / ".wine";
        std::error_code ec;
        if (fs::is_regular_file(wine / "system.reg", ec)) {
            return {Source{fromPath(wine), std::nullopt}};
        }
    }
    return {};
}

std::vector<Source> defaultSources() {
#ifdef TOLMARK_HAVE_WIN32_REGISTRY
    // Under Wine the Linux variables are inherited, but the registry is the live one.
    return {};
#else
    return defaultSources(std::getenv("WINEPREFIX"), std::getenv("HOME"));
#endif
}

} // namespace tolmark::registry
