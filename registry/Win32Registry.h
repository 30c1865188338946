// The live Windows registry behind the five registry calls, for Windows builds.
//
// It calls the wide (W) forms of advapi32 and converts names and string data to
// UTF-8, so that names outside any ANSI code page stay readable and openable (the
// ANSI forms turn them into question marks that no longer open). Our handles are
// 32-bit while an HKEY is pointer-sized, so opened keys live in a table and the
// caller gets slot numbers; the predefined roots are their own handles. Access is
// never more than KEY_READ.
//
// The backend counts the advapi32 calls it makes, so a benchmark can show that a
// search costs no call beyond what its walk asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HandleTable.h"
#include "Registry.h"

namespace tolmark::registry {

// advapi32 calls made so far, by function.
struct Win32CallCounts {
    std::uint64_t queryInfoKey = 0;
    std::uint64_t enumKey = 0;
    std::uint64_t openKey = 0;
    std::uint64_t enumValue = 0;
    std::uint64_t closeKey = 0;
};

class Win32Registry final : public Registry {
public:
    Win32Registry();
    // Closes every key still open.
    ~Win32Registry() override;
    Win32Registry(const Win32Registry&) = delete;
    Win32Registry& operator=(const Win32Registry&) = delete;

    Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) override;
    Status queryKeyInfo(Handle key, KeyInfo& info) override;
    Status enumKey(Handle key, std::uint32_t index, std::string& name,
                   std::uint32_t maxNameLength) override;
    // Asking for more than KEY_READ answers ERROR_ACCESS_DENIED without a call; a name
    // holding a backslash or a NUL names no direct subkey and answers ERROR_FILE_NOT_FOUND;
    // a subkey that opens as a predefined pseudo-handle (not a key) answers ERROR_ACCESS_DENIED.
    Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                   Handle& result) override;
    // A subkey enumerated without a name would open as the key itself, and a walk would
    // go round in circles: it is tested by its name only.
    Status openEnumerated(Handle parent, std::uint32_t /*index*/, std::string_view name,
                          Handle& result) override {
        return name.empty() ? ERROR_FILE_NOT_FOUND : openKey(parent, name, KEY_READ, result);
    }
    Status enumValue(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                     std::string& data) override;
    Status closeKey(Handle key) override;

    const Win32CallCounts& callCounts() const { return m_calls; }
    // Keys opened and not yet closed.
    std::size_t openHandleCount() const { return m_handles.openCount(); }

private:
    void* resolve(Handle key); // the HKEY, or null for 0, closed and unknown handles
    Status growForValue(void* key, std::uint32_t neededData);

    HandleTable<void*> m_handles; // the HKEYs of opened keys
    std::vector<wchar_t> m_name;  // enumeration name buffer, reused for every call
    std::vector<wchar_t> m_valueName;
    std::vector<unsigned char> m_data; // value data buffer, grown on ERROR_MORE_DATA
    Win32CallCounts m_calls;
};

// The live registry of the machine the program runs on.
std::unique_ptr<Registry> makeLiveRegistry();

} // namespace tolmark::registry
