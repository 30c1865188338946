// The layout of a Windows disk: which hive files of a Windows folder go where in the
// registry, worked out from the folder's names alone. No hive is opened here, so the
// rules can be checked without hives; the caller opens and mounts. A file found by
// name is looked at as an entry only: one that is not a regular file is left out, and
// a link out of the disk is named.
//
// The machine's hives (System32/config: SOFTWARE, SYSTEM, SAM, SECURITY under
// HKEY_LOCAL_MACHINE, DEFAULT as HKEY_USERS\.DEFAULT) and every profile's
// NTUSER.DAT and UsrClass.dat (HKEY_USERS\NAME and HKEY_USERS\NAME_Classes); the
// profile chosen as the current user's is also HKEY_CURRENT_USER.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notice.h"

namespace tolmark::registry {

struct HiveMount {
    std::string file; // the hive file
    std::string key;  // where its tree goes
    // A file that cannot be opened fails the source; otherwise it is left out with a
    // warning.
    bool required = false;
    std::string user; // the profile a user's hive belongs to; empty for the machine's
    // Where it goes too when its user is the current user.
    std::string currentUserKey;
    // Said when the hive is opened: a link that leads out of the disk, and where to.
    std::vector<Notice> notices;
    // The transaction logs beside it that are regular files, and what is said of the
    // others and of those a link takes out of the disk, when logs are read.
    std::vector<std::string> logs;
    std::vector<Notice> logNotices;
};

struct WindowsLayout {
    std::string folder;           // the Windows folder, absolute
    std::vector<HiveMount> hives; // in mounting order: the machine's, then each profile's
    // Hive files found by name that are not regular files (a FIFO, a link to a device)
    // and folders that cannot be listed, a warning each naming the file and what it
    // is; they are not in `hives`.
    std::vector<Notice> leftOut;
};

// The hives of a Windows folder, or of the disk (or root folder) that holds one, into
// `layout`; false when it is not a Windows folder, with "FOLDER: why" in `err` when
// given.
bool windowsFolderLayout(const std::string& folder, WindowsLayout& layout, std::string* err);

// `file` as a hive of the folder source `folder` with its transaction logs, each looked
// at as checkFileOfFolder does; false, with why in `leftOut`, when it is not a
// regular file.
bool planFolderHive(const std::filesystem::path& folder, const std::filesystem::path& file,
                    HiveMount& mount, std::vector<Notice>& leftOut);

// HKEY_CURRENT_USER of a Windows folder into `user`: the user `wanted` names (ignoring
// case), else the only user that is not a template profile (Default, Default User,
// All Users, Public); none, with a warning in `said`, when several users are left
// and none is chosen. `users` are the profiles whose hive could be opened. False when
// `wanted` names none of them, with why in `err` when given.
bool chooseCurrentUser(const std::string& folder, const std::vector<std::string>& users,
                       const std::optional<std::string>& wanted, std::optional<std::string>& user,
                       std::vector<Notice>& said, std::string* err);

// Where Windows mounts a hive whose base block gives it the file name `name`
// (ignoring case): ntuser.dat at HKEY_CURRENT_USER, UsrClass.dat at
// HKEY_CURRENT_USER\Software\Classes, the machine's hives as in a Windows folder.
// Empty for any other name.
std::string windowsKeyOfHive(std::string_view name);

} // namespace tolmark::registry
