// Paths of the files that make up a registry on disk: UTF-8 text to and from
// std::filesystem paths, and names looked up ignoring case, as Windows disks and
// Wine prefixes are written by a system that ignores it.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notice.h"

namespace tolmark::registry {

// Paths are UTF-8 text in the program. std::filesystem reads and writes char strings
// in the locale's encoding, which on Windows is not UTF-8; char8_t strings are UTF-8
// everywhere.
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& path);

// The entry of `dir` called `name`, ignoring ASCII case; nullopt when there is none.
std::optional<std::filesystem::path> findEntry(const std::filesystem::path& dir,
                                               std::string_view name);
// Follows a relative path of names, each looked up ignoring case.
std::optional<std::filesystem::path> findPath(const std::filesystem::path& from,
                                              std::initializer_list<std::string_view> names);
// True when `path` is set and names an entry that is there (a link too, wherever it
// leads) and is no folder: a file a folder source found by name.
bool isFileEntry(const std::optional<std::filesystem::path>& path);
// True when `path` is set and names a regular file (or a link to one).
bool isRegularFile(const std::optional<std::filesystem::path>& path);

// Whether a folder source reads `file`, a file it found by name inside `folder`,
// looking only at the file system's entries (nothing is opened). A file that is not a
// regular file, or a link to none, is left out: false, with a warning in `said`
// naming it and what it is. A link that leads out of `folder` is read from where it
// leads, and a warning in `said` names it and where.
bool checkFileOfFolder(const std::filesystem::path& folder, const std::filesystem::path& file,
                       std::vector<Notice>& said);

// The first `size` bytes of `path` (fewer when it is shorter) when it is a regular
// file: it is opened without blocking and checked before it is read, so a FIFO or a
// device is never waited on or read. nullopt when it is not one or cannot be read.
std::optional<std::string> headOfRegularFile(const std::filesystem::path& path, std::size_t size);

// The System32/config folder of a Windows folder or of the disk that holds one.
std::optional<std::filesystem::path> configFolder(const std::filesystem::path& folder);
// A folder holding system.reg, user.reg or userdef.reg.
bool isWinePrefix(const std::filesystem::path& folder);

} // namespace tolmark::registry
