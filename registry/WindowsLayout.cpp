#include "WindowsLayout.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "FolderNames.h"
#include "HiveLog.h"
#include "Text.h"

namespace tolmark::registry {

namespace fs = std::filesystem;

namespace {

struct KnownHive {
    std::string_view file;
    std::string_view key;
};

// The machine's hives in System32/config, in mounting order.
constexpr KnownHive MachineHives[] = {
    {"SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE"}, {"SYSTEM", "HKEY_LOCAL_MACHINE\\SYSTEM"},
    {"SAM", "HKEY_LOCAL_MACHINE\\SAM"},           {"SECURITY", "HKEY_LOCAL_MACHINE\\SECURITY"},
    {"DEFAULT", "HKEY_USERS\\.DEFAULT"},
};

constexpr std::string_view UserHive = "NTUSER.DAT";
constexpr std::string_view UserKey = "HKEY_CURRENT_USER";
constexpr std::string_view ClassesHive = "UsrClass.dat";
constexpr std::string_view ClassesKey = "HKEY_CURRENT_USER\\Software\\Classes";

bool isTemplateProfile(std::string_view name) {
    for (std::string_view known : {"Default", "Default User", "All Users", "Public"}) {
        if (equalsAsciiNoCase(name, known)) {
            return true;
        }
    }
    return false;
}

// Absolute, so that "." still has a parent (the disk that may hold Users), and
// without a trailing separator.
fs::path normalFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    fs::path normal = (ec ? folder : absolute).lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Says in `leftOut` what keeps a folder the layout looks into from being listed, when
// something does: its hives would otherwise be missing without a word.
void checkListed(const fs::path& folder, std::vector<Notice>& leftOut) {
    std::error_code ec;
    const fs::directory_iterator it(folder, ec);
    if (ec) {
        const std::string name = fromPath(folder);
        leftOut.push_back({Notice::Kind::Warning, name,
                           name + ": cannot read the folder: " + ec.message() + "; left out"});
    }
}

std::vector<fs::path> profilesOf(const fs::path& disk, std::vector<Notice>& leftOut) {
    std::optional<fs::path> users = findEntry(disk, "Users");
    if (!users) {
        users = findEntry(disk, "Documents and Settings");
    }
    std::vector<fs::path> profiles;
    std::error_code ec;
    if (users) {
        checkListed(*users, leftOut);
        for (fs::directory_iterator it(*users, ec), end; !ec && it != end; it.increment(ec)) {
            profiles.push_back(it->path());
        }
    }
    std::sort(profiles.begin(), profiles.end());
    return profiles;
}

HiveMount mountAt(std::string key, std::string user, std::string currentUserKey) {
    HiveMount mount;
    mount.key = std::move(key);
    mount.user = std::move(user);
    mount.currentUserKey = std::move(currentUserKey);
    return mount;
}

} // namespace

bool windowsFolderLayout(const std::string& folderName, WindowsLayout& layout, std::string* err) {
    layout = {};
    const fs::path folder = normalFolder(toPath(folderName));
    layout.folder = fromPath(folder);
    const std::optional<fs::path> config = configFolder(folder);
    if (!config) {
        return failure(err, layout.folder + ": not a Windows folder (no System32/config)");
    }
    // The Users folder sits on the disk that holds the Windows folder.
    const fs::path disk = findPath(folder, {"System32"}) ? folder.parent_path() : folder;
    // Adds the hive when it is a regular file; says so when it is not.
    auto add = [&](const fs::path& file, HiveMount mount) {
        if (!planFolderHive(disk, file, mount, layout.leftOut)) {
            return false;
        }
        layout.hives.push_back(std::move(mount));
        return true;
    };
    checkListed(*config, layout.leftOut);
    for (const KnownHive& hive : MachineHives) {
        if (const auto file = findEntry(*config, hive.file); isFileEntry(file)) {
            add(*file, mountAt(std::string(hive.key), {}, {}));
        }
    }
    for (const fs::path& profile : profilesOf(disk, layout.leftOut)) {
        const auto ntuser = findEntry(profile, UserHive);
        if (!isFileEntry(ntuser)) {
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(profile, ec))) {
                checkListed(profile, layout.leftOut);
            }
            continue;
        }
        const std::string name = fromPath(profile.filename());
        if (!add(*ntuser, mountAt("HKEY_USERS\\" + name, name, std::string(UserKey)))) {
            continue;
        }
        auto classes = findPath(profile, {"AppData", "Local", "Microsoft", "Windows", ClassesHive});
        if (!isFileEntry(classes)) {
            classes = findPath(profile, {"Local Settings", "Application Data", "Microsoft",
                                         "Windows", ClassesHive});
        }
        if (isFileEntry(classes)) {
            add(*classes,
                mountAt("HKEY_USERS\\" + name + "_Classes", name, std::string(ClassesKey)));
        }
    }
    return true;
}

bool planFolderHive(const fs::path& folder, const fs::path& file, HiveMount& mount,
                    std::vector<Notice>& leftOut) {
    std::vector<Notice> said;
    if (!checkFileOfFolder(folder, file, said)) {
        leftOut.insert(leftOut.end(), said.begin(), said.end());
        return false;
    }
    mount.file = fromPath(file);
    mount.notices = std::move(said);
    for (std::string& log : hivelog::findLogs(mount.file)) {
        if (checkFileOfFolder(folder, toPath(log), mount.logNotices)) {
            mount.logs.push_back(std::move(log));
        }
    }
    return true;
}

bool chooseCurrentUser(const std::string& folder, const std::vector<std::string>& users,
                       const std::optional<std::string>& wanted, std::optional<std::string>& user,
                       std::vector<Notice>& said, std::string* err) {
    user.reset();
    std::vector<std::string> candidates;
    for (const std::string& user : users) {
        if (wanted ? equalsAsciiNoCase(user, *wanted) : !isTemplateProfile(user)) {
            candidates.push_back(user);
        }
    }
    std::string list;
    for (const std::string& user : users) {
        list += (list.empty() ? "" : ", ") + user;
    }
    if (wanted && candidates.empty()) {
        return failure(err, folder + ": no user called " + *wanted +
                                (users.empty() ? std::string(" (no user profiles found)")
                                               : " (users: " + list + ")"));
    }
    if (candidates.size() == 1 || (wanted && !candidates.empty())) {
        user = candidates.front();
    } else if (!candidates.empty()) {
        said.push_back({Notice::Kind::Warning, folder,
                        folder + ": several users (" + list +
                            "); HKEY_CURRENT_USER is left empty, choose one with --user NAME"});
    }
    return true;
}

std::string windowsKeyOfHive(std::string_view name) {
    for (const KnownHive& hive : MachineHives) {
        if (equalsAsciiNoCase(name, hive.file)) {
            return std::string(hive.key);
        }
    }
    if (equalsAsciiNoCase(name, UserHive)) {
        return std::string(UserKey);
    }
    if (equalsAsciiNoCase(name, ClassesHive)) {
        return std::string(ClassesKey);
    }
    return {};
}

} // namespace tolmark::registry
