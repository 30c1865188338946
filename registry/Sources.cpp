#include "Sources.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <thread>

#include "FileView.h"
#include "FolderNames.h"
#include "HiveLog.h"
#include "HiveRegistry.h"
#include "MemoryRegistry.h"
#include "MountRegistry.h"
#include "RegFile.h"
#include "SourcePlan.h"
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
// or why nothing could be (its kind is the caller's to choose, from how the hive was
// read). The logs are `logs` when given, else those beside it. A refused hive is null,
// and why is in `err`.
std::unique_ptr<HiveRegistry> openHiveAsAsked(SourceProbe& probe, const std::string& path,
                                              bool applyLogs, bool deleted, Notice& logNote,
                                              std::string* err,
                                              const std::vector<std::string>* logs);

// The hive as openHiveAsAsked reads it, with its deleted records when they are asked for.
std::unique_ptr<HiveRegistry> openHive(SourceProbe& probe, const std::string& path,
                                       const SourceOptions& options, Notice& logNote,
                                       std::string* err,
                                       const std::vector<std::string>* logs = nullptr) {
    std::unique_ptr<HiveRegistry> hive =
        openHiveAsAsked(probe, path, options.applyLogs, options.deleted, logNote, err, logs);
    if (hive && options.deleted) {
        hive->includeDeleted(options.helpers, options.elsewhere);
    }
    return hive;
}

std::unique_ptr<HiveRegistry> openHiveAsAsked(SourceProbe& probe, const std::string& path,
                                              bool applyLogs, bool deleted, Notice& logNote,
                                              std::string* err,
                                              const std::vector<std::string>* logs) {
    if (probe.contents) {
        return HiveRegistry::open(probe.name, std::move(*probe.contents), err);
    }
    const std::vector<std::string> logPaths = !applyLogs ? std::vector<std::string>{}
                                              : logs     ? *logs
                                                         : hivelog::findLogs(path);
    if (logPaths.empty()) {
        return HiveRegistry::open(path, err);
    }
    // A dirty hive (or one refused for its checksum) is replayed into a copy-on-write
    // view of its file, which the reader then reads: only the pages the logs change are
    // copied, and the file is never written. The logs are mapped, not copied.
    auto file = std::make_unique<FileView>();
    if (!file->open(path, nullptr, FileView::Access::CopyOnWrite) ||
        !hivelog::isDirty({reinterpret_cast<const char*>(file->data()), file->size()})) {
        return HiveRegistry::open(path, err);
    }
    ViewBuffer bytes(*file);
    hivelog::Replay replay;
    {
        std::vector<FileView> views(logPaths.size());
        std::vector<hivelog::LogFile> logs;
        std::string unreadable;
        for (std::size_t i = 0; i < logPaths.size(); ++i) {
            const std::string name = fromPath(toPath(logPaths[i]).filename());
            if (std::string error; !views[i].open(logPaths[i], &error)) {
                unreadable += "; " + name + ": " + error;
                continue;
            }
            logs.push_back(
                {name, {reinterpret_cast<const char*>(views[i].data()), views[i].size()}});
        }
        replay = hivelog::replayInPlace(path, bytes, logs);
        logNote = replay.notice;
        logNote.message += unreadable;
    }
    if (replay.outcome == hivelog::Replay::Outcome::Applied) {
        std::string why;
        std::unique_ptr<HiveRegistry> replayed =
            bytes.grown() ? HiveRegistry::open(probe.name, bytes.takeGrown(), &why)
                          : HiveRegistry::open(probe.name, std::move(file), &why);
        if (replayed) {
            if (deleted) {
                // What the logs removed is what the file as it stands holds beyond them.
                if (std::unique_ptr<HiveRegistry> primary = HiveRegistry::open(path, nullptr)) {
                    replayed->includeRemovedByLogs(std::move(primary));
                }
            }
            return replayed;
        }
        logNote.message +=
            "; the hive with them applied was refused (" + why + "), so it is read as it stands";
    }
    return HiveRegistry::open(path, err);
}

// A hive opened ahead of its turn (null when refused, and why), with what its logs'
// replay said.
struct OpenedAhead {
    std::unique_ptr<HiveRegistry> hive;
    std::string error;
    Notice logNote;
    bool taken = false;
};

// The hive files the plan names on their own (regular files whose first bytes are a
// hive's), opened at once on threads of their own: opening checks every bin of a hive,
// and several hives would otherwise be checked one after another. Nothing is said
// here; the composer takes each result in its turn and says what it says.
std::vector<std::pair<std::string, OpenedAhead>> openHivesAhead(const SourcePlan& plan,
                                                                const SourceOptions& options) {
    std::vector<std::pair<std::string, OpenedAhead>> ahead;
    if (plan.sources.size() < 2) {
        return ahead;
    }
    for (const PlannedSource& source : plan.sources) {
        if (source.kind == PlannedSource::Kind::Hive) {
            const SourceProbe& probe = *source.hives.front().probe;
            if (!probe.contents && probe.kind == SourceKind::Hive) {
                ahead.emplace_back(source.source.path, OpenedAhead{});
            }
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
            OpenedAhead& opened = ahead[i].second;
            opened.hive = openHive(probe, ahead[i].first, options, opened.logNote, &opened.error);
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

// Opens what a plan names and builds one registry out of it, step by step in the
// plan's order, saying what each step says at its turn.
class Composer {
public:
    Composer(const SourceOptions& options, bool windowsFolderNamed)
        : m_options(options), m_mounts(std::make_unique<MountRegistry>()),
          m_windowsFolderNamed(windowsFolderNamed) {}

    // Hives opened ahead (openHivesAhead), taken when their turn comes.
    void openedAhead(std::vector<std::pair<std::string, OpenedAhead>> ahead) {
        m_ahead = std::move(ahead);
    }

    bool add(PlannedSource& source) {
        switch (source.kind) {
        case PlannedSource::Kind::Refused:
            return fail(source.error);
        case PlannedSource::Kind::Sample:
            return addSample();
        case PlannedSource::Kind::RegText:
            return addRegFile(source.source, *source.probe);
        case PlannedSource::Kind::Hive:
            useMounts();
            return addHive(source.hives.front());
        case PlannedSource::Kind::WinePrefix:
            return addWinePrefix(source);
        case PlannedSource::Kind::WindowsFolder:
            return addWindowsFolder(source);
        case PlannedSource::Kind::HiveFolder:
            return addHiveFolder(source);
        }
        return false;
    }

    // The registry composed into `opened`, with what was said; false when a source
    // failed, with its message in `err`.
    bool finish(OpenedRegistry& opened, std::string* err) {
        if (m_options.user && !m_windowsFolderNamed && m_error.empty()) {
            warn({}, "--user " + *m_options.user +
                         " chooses a user of a Windows folder, and no Windows folder was named: "
                         "it changes nothing");
        }
        for (const std::string& part : m_described) {
            m_result.description += (m_result.description.empty() ? "" : "; ") + part;
        }
        if (m_error.empty()) {
            if (!m_views) {
                // Only regedit exports: their keys stand where their own paths put them.
                m_result.registry = std::move(m_memoryOwned);
            } else {
                addViews();
                m_result.registry = std::move(m_mounts);
            }
        }
        opened = std::move(m_result);
        return m_error.empty() || failure(err, std::move(m_error));
    }

    bool addSample() {
        RegLoadReport report;
        std::string error;
        const bool loaded = loadSampleRegistry(memory(), report, &error);
        note(std::move(report.notices));
        m_described.push_back("the sample registry");
        m_result.untimedSources.push_back("the sample registry");
        return loaded || fail(std::move(error));
    }

private:
    bool fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return false;
    }

    void warn(std::string file, std::string message) {
        m_result.notices.push_back({Notice::Kind::Warning, std::move(file), std::move(message)});
    }

    // Says `notices` in their order after what was said so far (a file's many warnings
    // are moved, not copied).
    void note(std::vector<Notice> notices) {
        m_result.notices.insert(m_result.notices.end(), std::make_move_iterator(notices.begin()),
                                std::make_move_iterator(notices.end()));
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
        if (std::find(m_runningWinePrefixes.begin(), m_runningWinePrefixes.end(), name) !=
            m_runningWinePrefixes.end()) {
            return;
        }
        if (const long pid = runningWineServer(name)) {
            m_runningWinePrefixes.push_back(name);
            warn(name, name + ": Wine is running in this prefix (wineserver, process " +
                           std::to_string(pid) +
                           "), so its newest registry changes may not be saved to its files "
                           "yet; they are saved when it exits (wait for that with 'wineserver "
                           "-w')");
        }
    }

    bool addRegFile(const Source& source, const SourceProbe& probe) {
        MemoryRegistry& mem = memory();
        MemoryRegistry::Key* at = nullptr;
        mem.beginSource(probe.name); // the keys up to where it is mounted come from it too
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
        // A mapped file's pages are let go as the loader passes them.
        const std::shared_ptr<FileView> view = probe.view;
        RegLoadReport report;
        std::string error;
        const bool loaded = loadRegText(probe.bytes(), probe.name, mem, report, &error, at,
                                        [&view](std::size_t passed) {
                                            if (view) {
                                                view->release(passed);
                                            }
                                        });
        note(std::move(report.notices));
        if (!loaded) {
            return fail(std::move(error));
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

    // Where a planned hive goes: where the plan puts it, unless another source is
    // there already and the plan gives a place to yield to.
    std::string placeOf(const PlannedHive& hive) {
        if (hive.fallback.empty() || !isMounted(hive.key)) {
            return hive.key;
        }
        warn(hive.name, hive.name + ": the hive calls itself " + hive.calledItself +
                            ", but another source is already at " + hive.key + "; it goes under " +
                            hive.fallback);
        return hive.fallback;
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
        OpenedAhead opened;
        if (OpenedAhead* ahead = takeAhead(probe, path)) {
            opened = std::move(*ahead);
        } else {
            opened.hive = openHive(probe, path, m_options, opened.logNote, &opened.error, logs);
        }
        // The logs' note is a note when they were applied, else a warning: the hive is
        // read as it stands, or not at all.
        Notice& logNote = opened.logNote;
        if (!logNote.message.empty()) {
            logNote.kind =
                opened.hive && !opened.hive->dirty() ? Notice::Kind::Note : Notice::Kind::Warning;
            m_result.notices.push_back(logNote);
        }
        if (!opened.hive) {
            if (required) {
                fail(opened.error);
            } else {
                warn(probe.name, opened.error + "; left out");
                m_result.hiveLeftOut = true;
            }
            return nullptr;
        }
        if (opened.hive->dirty()) {
            // Said once: the logs' note already says it is read as it stands, and why.
            if (logNote.message.empty()) {
                warn(probe.name,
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

    // A planned hive opened, after what the plan says of it and its logs; null when it
    // is left out or cannot be opened (a required one then fails the source).
    HiveRegistry* openPlanned(PlannedHive& planned) {
        note(planned.notices);
        if (m_options.applyLogs) {
            note(planned.logNotices);
        }
        if (planned.leftOut) {
            m_result.hiveLeftOut = true;
            return nullptr;
        }
        if (!planned.probe) {
            SourceProbe probe;
            if (std::string error;
                !probeSource(planned.file, probe, &error, ProbeOpen::FileOfFolder)) {
                warn(planned.file, error + "; left out");
                m_result.hiveLeftOut = true;
                return nullptr;
            }
            planned.probe = std::move(probe);
        }
        return openHiveOnce(*planned.probe, planned.file, planned.required,
                            planned.logs ? &*planned.logs : nullptr);
    }

    // A hive named on its own, or one of a folder of loose hives: opened and mounted
    // where the plan puts it. False when the source fails; a folder's hive that cannot
    // be opened is left out.
    bool addHive(PlannedHive& planned) {
        HiveRegistry* hive = openPlanned(planned);
        if (!hive) {
            return !planned.required;
        }
        const std::string key = placeOf(planned);
        if (!mountHive(*hive, key)) {
            return fail(key + NotAKeyOfThisRegistry);
        }
        m_described.push_back(planned.name + " at " + key);
        return true;
    }

    // A folder of loose hive files: each hive as if it were named on its own.
    bool addHiveFolder(PlannedSource& folder) {
        useMounts();
        note(folder.notices);
        m_result.hiveLeftOut = m_result.hiveLeftOut || !folder.notices.empty();
        const std::size_t described = m_described.size();
        for (PlannedHive& hive : folder.hives) {
            if (!addHive(hive)) {
                return false;
            }
        }
        if (m_described.size() == described) {
            return fail(folder.folder + ": no hive of this folder could be opened");
        }
        return true;
    }

    bool addWinePrefix(const PlannedSource& prefix) {
        for (const PlannedRegFile& file : prefix.regFiles) {
            note(file.notices);
            if (file.leftOut) {
                m_result.hiveLeftOut = true;
                continue;
            }
            SourceProbe probe;
            if (std::string error;
                !probeSource(file.file, probe, &error, ProbeOpen::FileOfFolder)) {
                return fail(std::move(error));
            }
            if (probe.kind != SourceKind::RegText) {
                return fail(probe.name + ": not a .reg file");
            }
            if (!addRegFile({file.file, std::nullopt}, probe)) {
                return false;
            }
        }
        useMounts();
        note(prefix.closingNotices);
        checkWineServer(absoluteFolder(toPath(prefix.folder)));
        return true;
    }

    bool addWindowsFolder(PlannedSource& folder) {
        useMounts();
        note(folder.notices);
        m_result.hiveLeftOut = m_result.hiveLeftOut || !folder.notices.empty();
        bool any = false;
        std::vector<std::string> users;
        std::vector<std::pair<const PlannedHive*, HiveRegistry*>> opened;
        for (PlannedHive& mount : folder.hives) {
            HiveRegistry* hive = openPlanned(mount);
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
            return fail(folder.folder + ": no hive of this Windows folder could be opened");
        }
        m_described.push_back(folder.folder + " (Windows folder)");
        std::optional<std::string> user;
        if (std::string error; !chooseCurrentUser(folder.folder, users, m_options.user, user,
                                                  m_result.notices, &error)) {
            return fail(std::move(error));
        }
        if (user) {
            for (const auto& [mount, hive] : opened) {
                if (mount->user == *user) {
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
    std::string m_error; // the first source that failed, and why
    // Wine prefixes whose wineserver is running, each said once.
    std::vector<std::string> m_runningWinePrefixes;
    std::unique_ptr<MountRegistry> m_mounts;
    std::unique_ptr<MemoryRegistry> m_memoryOwned;
    MemoryRegistry* m_memory = nullptr;
    bool m_views = false;
    bool m_windowsFolderNamed;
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

std::vector<Notice> OpenedRegistry::damage() const {
    std::vector<Notice> notices;
    for (const HiveRegistry* hive : hives) {
        const std::vector<Notice>& found = hive->damage();
        notices.insert(notices.end(), found.begin(), found.end());
    }
    return notices;
}

bool OpenedRegistry::damaged() const {
    return hiveLeftOut || std::any_of(hives.begin(), hives.end(), [](const HiveRegistry* hive) {
               return !hive->damage().empty();
           });
}

bool openSources(const std::vector<Source>& sources, const SourceOptions& options,
                 OpenedRegistry& opened, std::string* err) {
#ifdef TOLMARK_HAVE_WIN32_REGISTRY
    // On Windows the registry to search is the machine's own.
    if (sources.empty() && !options.sample) {
        opened = {};
        opened.registry = makeLiveRegistry();
        opened.description = "the live registry";
        return true;
    }
#endif
    std::vector<SourceProbe> probes;
    std::string refusal;
    for (const Source& source : sources) {
        SourceProbe probe;
        if (!probeSource(source.path, probe, &refusal)) {
            break; // the sources after a refused one are not looked at
        }
        probes.push_back(std::move(probe));
    }
    SourcePlan plan = planSources(sources, std::move(probes), refusal);
    Composer composer(options, plan.windowsFolderNamed);
    composer.openedAhead(openHivesAhead(plan, options));
    for (PlannedSource& source : plan.sources) {
        if (!composer.add(source)) {
            break;
        }
    }
    return composer.finish(opened, err);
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
