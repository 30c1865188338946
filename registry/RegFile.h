// Loading .reg text into the in-memory registry: regedit exports ("Windows
// Registry Editor Version 5.00" in UTF-16LE with BOM or UTF-8, "REGEDIT4" in
// Windows-1252) and Wine's own files ("WINE REGISTRY Version 2").
//
// Values are stored the way the registry holds them, converted to UTF-8: string
// types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) keep exactly the terminating NULs
// the file gives ("x"="abc" stores "abc\0"; hex(2) bytes without a final 00,00
// store none); every other type keeps its raw bytes.
//
// A malformed line is skipped with a warning naming the file and line; a file
// that cannot be read or has no known header is an error naming it. Nothing in
// a file can crash the loader.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryRegistry.h"
#include "Notice.h"

namespace tolmark::registry {

enum class RegFormat { Unknown, Regedit5, Regedit4, Wine2 };

// What loading found of a file besides its keys.
struct RegLoadReport {
    std::vector<Notice> notices; // a warning for each line skipped: "FILE:LINE: why"
    RegFormat format = RegFormat::Unknown;
    // Wine files: the key their paths are relative to, as the header names it
    // ("\\Machine", "\\User\\S-1-5-21-...", "\\User\\.Default"); empty when none.
    std::string wineRelativeTo;
};

// Loads `bytes` (called `fileName` in messages) into `registry`, with what was found
// of them in `report`. False when the bytes are no registry file, with "FILE: why" in
// `err` when given.
// With `mountAt` null, a regedit export's keys go where their own paths say and a
// Wine file goes under the root its header names (\\Machine: HKEY_LOCAL_MACHINE,
// \\User\\SID: HKEY_CURRENT_USER, \\User\\.Default: HKEY_USERS\.Default,
// \\User: HKEY_USERS); a Wine file without that header line goes under
// HKEY_LOCAL_MACHINE with a warning.
// With `mountAt`, the file's tree goes below that key instead: a Wine file's paths
// are taken relative to it, and a regedit export's root name is replaced by it.
// `passed`, when given, is told from time to time that the bytes before an offset
// will not be read again.
bool loadRegText(std::string_view bytes, std::string_view fileName, MemoryRegistry& registry,
                 RegLoadReport& report, std::string* err, MemoryRegistry::Key* mountAt = nullptr,
                 const std::function<void(std::size_t)>& passed = {});
// Reads the file and loads it (never writes to it); false also when it cannot be
// read.
bool loadRegFile(const std::string& path, MemoryRegistry& registry, RegLoadReport& report,
                 std::string* err, MemoryRegistry::Key* mountAt = nullptr);

// The bundled sample registry's .reg text, compiled into the program.
std::string_view sampleRegistryText();
// Loads the sample registry into `registry`.
bool loadSampleRegistry(MemoryRegistry& registry, RegLoadReport& report, std::string* err);

} // namespace tolmark::registry
