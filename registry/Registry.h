// The registry interface the scan engine walks: the five read-only calls of the
// Win32 registry API with their status codes and 32-bit handles.
//
// Every backend (in-memory tree, hive files, Wine prefixes, the live Windows
// registry) answers these calls exactly as Windows would, so the engine never
// knows which one it walks. Text is UTF-8 throughout. Backends that several threads can
// walk at once also implement Forking (Forking.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolmark::registry {

using Handle = std::uint32_t;
using Status = std::int32_t;

// Predefined root handles.
inline constexpr Handle HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr Handle HKEY_CURRENT_USER = 0x80000001u;
inline constexpr Handle HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr Handle HKEY_USERS = 0x80000003u;
inline constexpr Handle HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr Handle HKEY_DYN_DATA = 0x80000006u;
inline constexpr Handle NullHandle = 0;

// A predefined root with its full and short names.
struct PredefinedRoot {
    Handle handle;
    std::string_view name;      // "HKEY_LOCAL_MACHINE"
    std::string_view shortName; // "HKLM"
};

// The six roots in the order a scan walks them and the hit tree lists them.
inline constexpr std::array<PredefinedRoot, 6> Roots = {{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
}};

// Backends index their per-root state by handle - HKEY_CLASSES_ROOT (0x80000004 unused).
inline constexpr std::size_t RootSlots = HKEY_DYN_DATA - HKEY_CLASSES_ROOT + 1;

// Status codes.
inline constexpr Status ERROR_SUCCESS = 0;
inline constexpr Status ERROR_FILE_NOT_FOUND = 2;
inline constexpr Status ERROR_ACCESS_DENIED = 5;
inline constexpr Status ERROR_INVALID_HANDLE = 6;
inline constexpr Status ERROR_MORE_DATA = 234;
inline constexpr Status ERROR_NO_MORE_ITEMS = 259;
// A backend's own table of open keys is full.
inline constexpr Status ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Status ERROR_NO_SYSTEM_RESOURCES = 1450;

inline constexpr std::uint32_t KEY_READ = 0x20019u;

// Value types with a display format of their own.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_RESOURCE_LIST = 8;
inline constexpr std::uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr std::uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr std::uint32_t REG_QWORD = 11;

// The types whose data is text (UTF-16 in the registry, UTF-8 through this interface).
constexpr bool isStringType(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Deepest level of a key below its root (or below the root of a hive or file mounted
// at a key) that Windows allows.
inline constexpr std::size_t MaxKeyDepth = 512;

// Longest subkey name, in UTF-16 code units, that fits the walk's name buffer
// (255 characters offered with a length of 254).
inline constexpr std::uint32_t MaxSubkeyNameLength = 254;

// What RegQueryInfoKey tells of a key beyond its subkey count.
struct KeyInfo {
    std::uint32_t subkeys = 0;
    std::uint32_t values = 0;
    // The key's last-write time as a FILETIME (100 ns units since 1601-01-01 UTC);
    // 0 when the backend does not know it.
    std::uint64_t lastWriteTime = 0;
};

// Whether a key or value a backend answered is live or was recovered from what the
// hive freed (a backend answers deleted records only when asked to, after the live ones).
struct RecordState {
    enum class Kind : std::uint8_t {
        Live,
        Deleted,       // recovered from free cells, slack or the file's remnant
        RemovedByLogs, // in the hive file, but removed or changed by its transaction logs
    };
    Kind kind = Kind::Live;
    bool pathComplete = true; // the chain of parents up to the root is known
    bool dataCertain = true;  // a value's data cannot have been reused by another record
    bool hasOffset = false;
    std::uint64_t offset = 0; // the record's cell, as a byte offset in the hive file
};

// recordState's index for the key itself rather than one of its values.
inline constexpr std::uint32_t KeyItself = 0xFFFFFFFFu;

// The five calls. A backend answers ERROR_INVALID_HANDLE for the null handle and
// for any handle it did not hand out (or has closed). Enumeration by index from 0
// returns each item once and ends with ERROR_NO_MORE_ITEMS.
class Registry {
public:
    virtual ~Registry() = default;

    // RegQueryInfoKey: the number of direct subkeys.
    virtual Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) = 0;

    // RegQueryInfoKey with the value count and the last-write time. By default the
    // subkey count from queryInfoKey, the values counted by enumeration and no time.
    virtual Status queryKeyInfo(Handle key, KeyInfo& info);

    // RegEnumKeyEx: the name of subkey `index`. A name longer than `maxNameLength`
    // UTF-16 code units answers ERROR_MORE_DATA and leaves `name` unspecified.
    virtual Status enumKey(Handle key, std::uint32_t index, std::string& name,
                           std::uint32_t maxNameLength) = 0;

    // RegOpenKeyEx: opens the direct subkey `name` (case-insensitive) of `parent`.
    virtual Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                           Handle& result) = 0;
    // openKey of the subkey that the last enumKey of `parent` gave as `name` for
    // `index`: the same key, which a backend may find by its index instead of its name.
    virtual Status openEnumerated(Handle parent, std::uint32_t index, std::string_view name,
                                  Handle& result) {
        (void)index;
        return openKey(parent, name, KEY_READ, result);
    }

    // RegEnumValue: name, type and data of value `index`, always whole. String types
    // come back as UTF-8 with their terminating NUL as stored; other types as raw bytes.
    virtual Status enumValue(Handle key, std::uint32_t index, std::string& name,
                             std::uint32_t& type, std::string& data) = 0;
    // enumValue for a caller that has no use for the data of the types whose bits are
    // set in `unwanted` (bit t for type t < 32): a backend may leave theirs out, `data`
    // then empty, and spare itself copying it. Damage is found and told as by enumValue.
    virtual Status enumValueWithout(Handle key, std::uint32_t index, std::string& name,
                                    std::uint32_t& type, std::string& data,
                                    std::uint32_t unwanted) {
        (void)unwanted;
        return enumValue(key, index, name, type, data);
    }
    // The registry whose enumValue and enumValueWithout answer for the values of `key`
    // when this one only passes them on, and its handle there (`backendKey`): a caller
    // going through many values may ask it directly. By default this registry itself.
    virtual Registry& valuesBackend(Handle key, Handle& backendKey) {
        backendKey = key;
        return *this;
    }

    // The registry that answers for `key` and for every key below it when this one only
    // passes them all on, and its handle there (`backendKey`, owned by this registry's
    // `key`: closed with it). A walk may enumerate, open and read the whole subtree
    // there, each key it opens there being that registry's to close. The backend must
    // open an enumerated subkey as the one key it is whatever its name (empty, or
    // holding a backslash). By default this registry itself.
    virtual Registry& subtreeBackend(Handle key, Handle& backendKey) {
        backendKey = key;
        return *this;
    }

    // Whether the key behind `key` (valueIndex KeyItself) or its value `valueIndex` is
    // a live record. Every record is, unless the backend was asked for deleted ones.
    virtual RecordState recordState(Handle key, std::uint32_t valueIndex) {
        (void)key;
        (void)valueIndex;
        return {};
    }

    // RegCloseKey. Closing a predefined root handle succeeds and changes nothing.
    virtual Status closeKey(Handle key) = 0;

    // The files this registry was read from, for telling which one a record came
    // from: a table of names, fixed once the registry is walked. Empty when the
    // backend reads no files (the live registry) or does not tell.
    virtual std::size_t sourceCount() const { return 0; }
    virtual std::string_view sourceName(std::size_t source) const {
        (void)source;
        return {};
    }
    // Appends to `sources` the table's indices of the files the key behind `key`
    // (valueIndex KeyItself) or its value `valueIndex` came from, once each: several
    // for a key that trees mounted at one key each hold, the tree that wins first.
    // Nothing for a handle it did not hand out or a registry that does not tell.
    virtual void recordSources(Handle key, std::uint32_t valueIndex,
                               std::vector<std::uint32_t>& sources) {
        (void)key;
        (void)valueIndex;
        (void)sources;
    }
};

// True for the six predefined root handles.
bool isPredefinedRoot(Handle key);
// The root named `name` in full or short ("HKEY_LOCAL_MACHINE" or "HKLM"), ASCII
// case-insensitively; nullptr when `name` is not one.
const PredefinedRoot* findRoot(std::string_view name);
// The predefined handle of a root name; NullHandle when `name` is not one.
Handle rootHandleByName(std::string_view name);
// The full name of a predefined root handle; empty for any other handle.
std::string_view rootNameOf(Handle root);

// Length of UTF-8 text in UTF-16 code units (what Windows measures names in).
// Invalid bytes count as one unit each.
std::size_t utf16Length(std::string_view utf8);

} // namespace tolmark::registry
