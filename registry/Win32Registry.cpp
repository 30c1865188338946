#include "Win32Registry.h"

#include <algorithm>

#include "Text.h"

// After our own headers: <windows.h> defines the root handles, status codes and
// value types as macros of the same names and values, which is what the calls
// below pass and compare.
#include <windows.h>

namespace tolmark::registry {

namespace {

// Key names are at most 255 UTF-16 units and value names at most 16383, so the name
// buffers rarely grow; value data starts small and grows to what a value needs.
constexpr std::size_t InitialKeyNameUnits = 256;
constexpr std::size_t InitialValueNameUnits = 16384;
constexpr std::size_t InitialDataBytes = 4096;
// A key whose items keep changing size between two calls gives up after this many tries.
constexpr int MaxAttempts = 16;

HKEY toHkey(void* key) {
    return static_cast<HKEY>(key);
}

// The predefined HKEY of a root handle: the handle value sign-extended to a pointer,
// as <windows.h> defines HKEY_CLASSES_ROOT and the others.
HKEY predefinedKey(Handle key) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(key)));
}

std::string wideToUtf8(const wchar_t* text, std::size_t units) {
    return utf16leToUtf8({reinterpret_cast<const char*>(text), units * sizeof(wchar_t)});
}

} // namespace

Win32Registry::Win32Registry()
    : m_name(InitialKeyNameUnits), m_valueName(InitialValueNameUnits), m_data(InitialDataBytes) {}

Win32Registry::~Win32Registry() {
    m_handles.forEachOpen([](void* key) { RegCloseKey(toHkey(key)); });
}

void* Win32Registry::resolve(Handle key) {
    if (isPredefinedRoot(key)) {
        return predefinedKey(key);
    }
    void* const* open = m_handles.find(key);
    return open ? *open : nullptr;
}

Status Win32Registry::queryInfoKey(Handle key, std::uint32_t& subkeyCount) {
    HKEY hkey = toHkey(resolve(key));
    if (hkey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    DWORD subkeys = 0;
    ++m_calls.queryInfoKey;
    const LONG status = RegQueryInfoKeyW(hkey, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
        subkeyCount = subkeys;
    }
    return status;
}

Status Win32Registry::queryKeyInfo(Handle key, KeyInfo& info) {
    HKEY hkey = toHkey(resolve(key));
    if (hkey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    DWORD subkeys = 0, values = 0;
    FILETIME written{};
    ++m_calls.queryInfoKey;
    const LONG status = RegQueryInfoKeyW(hkey, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                         nullptr, &values, nullptr, nullptr, nullptr, &written);
    if (status == ERROR_SUCCESS) {
        info.subkeys = subkeys;
        info.values = values;
        info.lastWriteTime =
            (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    }
    return status;
}

Status Win32Registry::enumKey(Handle key, std::uint32_t index, std::string& name,
                              std::uint32_t maxNameLength) {
    HKEY hkey = toHkey(resolve(key));
    if (hkey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    for (int attempt = 0;; ++attempt) {
        DWORD length = static_cast<DWORD>(m_name.size());
        ++m_calls.enumKey;
        const LONG status =
            RegEnumKeyExW(hkey, index, m_name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA && attempt < MaxAttempts) {
            // Longer than any key name Windows allows; make room and ask again.
            m_name.resize(m_name.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (length > maxNameLength) {
            return ERROR_MORE_DATA;
        }
        name = wideToUtf8(m_name.data(), length);
        return ERROR_SUCCESS;
    }
}

Status Win32Registry::openKey(Handle parent, std::string_view name, std::uint32_t access,
                              Handle& result) {
    result = NullHandle;
    HKEY hparent = toHkey(resolve(parent));
    if (hparent == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if ((access & ~static_cast<std::uint32_t>(KEY_READ)) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (m_handles.full()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const std::u16string units = utf8ToUtf16(name);
    const std::wstring wide(units.begin(), units.end());
    HKEY opened = nullptr;
    ++m_calls.openKey;
    const LONG status = RegOpenKeyExW(hparent, wide.c_str(), 0, access, &opened);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (reinterpret_cast<LONG_PTR>(opened) < 0) {
        // A predefined pseudo-handle instead of a key: Wine answers HKEY_PERFORMANCE_TEXT
        // for Perflib\009, and enumerating it fails with ERROR_INVALID_HANDLE, which
        // would end the whole scan. It cannot be read as a key, so it is not opened.
        ++m_calls.closeKey;
        RegCloseKey(opened);
        return ERROR_ACCESS_DENIED;
    }
    void** slot = nullptr;
    result = m_handles.add(slot);
    *slot = opened;
    return ERROR_SUCCESS;
}

Status Win32Registry::growForValue(void* key, std::uint32_t neededData) {
    if (neededData > m_data.size()) {
        m_data.resize(neededData);
        return ERROR_SUCCESS;
    }
    // The data fitted, so the name did not: ask how long the longest one is.
    DWORD maxNameUnits = 0;
    DWORD maxDataBytes = 0;
    ++m_calls.queryInfoKey;
    const LONG status =
        RegQueryInfoKeyW(toHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxNameUnits, &maxDataBytes, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    m_valueName.resize(std::max<std::size_t>(m_valueName.size() * 2, maxNameUnits + 1u));
    m_data.resize(std::max<std::size_t>(m_data.size(), maxDataBytes));
    return ERROR_SUCCESS;
}

Status Win32Registry::enumValue(Handle key, std::uint32_t index, std::string& name,
                                std::uint32_t& type, std::string& data) {
    HKEY hkey = toHkey(resolve(key));
    if (hkey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    for (int attempt = 0;; ++attempt) {
        DWORD nameLength = static_cast<DWORD>(m_valueName.size());
        DWORD dataLength = static_cast<DWORD>(m_data.size());
        DWORD valueType = REG_NONE;
        ++m_calls.enumValue;
        const LONG status = RegEnumValueW(hkey, index, m_valueName.data(), &nameLength, nullptr,
                                          &valueType, m_data.data(), &dataLength);
        if (status == ERROR_MORE_DATA && attempt < MaxAttempts) {
            const Status grown = growForValue(hkey, dataLength);
            if (grown != ERROR_SUCCESS) {
                return grown;
            }
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        name = wideToUtf8(m_valueName.data(), nameLength);
        type = valueType;
        const char* bytes = reinterpret_cast<const char*>(m_data.data());
        if (isStringType(valueType)) {
            data.clear();
            appendUtf16leData(data, {bytes, dataLength});
        } else {
            data.assign(bytes, dataLength);
        }
        return ERROR_SUCCESS;
    }
}

Status Win32Registry::closeKey(Handle key) {
    if (isPredefinedRoot(key)) {
        return ERROR_SUCCESS;
    }
    HKEY hkey = toHkey(resolve(key));
    if (hkey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    m_handles.remove(key);
    ++m_calls.closeKey;
    return RegCloseKey(hkey);
}

std::unique_ptr<Registry> makeLiveRegistry() {
    return std::make_unique<Win32Registry>();
}

} // namespace tolmark::registry
