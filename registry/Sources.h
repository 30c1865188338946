// Where the registry comes from: the sources named on a command line (.reg
// exports, hive files, Windows folders, Wine prefixes, or --mount KEY=FILE)
// composed into one six-root registry, and the default when none is named.
#pragma once

#include "Registry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolmark::registry {

struct Source {
    std::string path;                    // a file or a folder
    std::optional<std::string> mountKey; // --mount KEY=FILE: the key its tree goes under
};

struct SourceOptions {
    std::optional<std::string> user; // --user NAME: the Windows user who is HKEY_CURRENT_USER
};

struct OpenedRegistry {
    std::unique_ptr<Registry> registry; // null when opening failed
    std::string error;                  // names the file and the problem
    std::vector<std::string> warnings;  // malformed lines, dirty hives, ...
    std::string description;            // what was opened, for a title or a log line
};

// Opens and composes the sources. An empty list opens the bundled sample registry.
OpenedRegistry openSources(const std::vector<Source>& sources, const SourceOptions& options = {});

// Parses "KEY=FILE" of --mount; nullopt when there is no '=' or either side is empty.
std::optional<Source> parseMount(const std::string& argument);

} // namespace tolmark::registry
