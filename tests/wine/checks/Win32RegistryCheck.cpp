// Checks the platform query and the live-registry backend against the keys the Wine tests import
// (the committed fixture plus the generated big values and long names). Prints one line per failed
// check and exits 1 when any failed, 0 when all held.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "registry/Platform.h"
#include "registry/Text.h"
#include "registry/Win32Registry.h"

using namespace tolmark::registry;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++g_failures;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

void checkStatus(Status got, Status want, const std::string& what) {
    check(got == want,
          what + ": status " + std::to_string(got) + ", expected " + std::to_string(want));
}

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

std::string utf16z(std::string_view ascii) { // what a string type's data holds after conversion
    return std::string(ascii) + '\0';
}

// Opens a backslash-separated path one level at a time, as the walk does.
Handle openPath(Win32Registry& reg, Handle root, std::string_view path) {
    Handle current = root;
    while (!path.empty()) {
        const auto cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        Handle next = NullHandle;
        const Status status = reg.openKey(current, part, KEY_READ, next);
        checkStatus(status, ERROR_SUCCESS, "open " + std::string(part));
        if (current != root) {
            reg.closeKey(current);
        }
        if (status != ERROR_SUCCESS) {
            return NullHandle;
        }
        current = next;
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    }
    return current;
}

struct ExpectedValue {
    std::string name;
    std::uint32_t type;
    std::string data;
};

void checkValues(Win32Registry& reg, Handle key, const std::string& where,
                 const std::vector<ExpectedValue>& expected) {
    std::uint32_t index = 0;
    for (const ExpectedValue& want : expected) {
        std::string name;
        std::uint32_t type = 0;
        std::string data;
        const Status status = reg.enumValue(key, index, name, type, data);
        const std::string what = where + " value " + std::to_string(index) + " (" + want.name + ")";
        checkStatus(status, ERROR_SUCCESS, what);
        check(name == want.name, what + ": name '" + name + "'");
        check(type == want.type, what + ": type " + std::to_string(type));
        check(data == want.data, what + ": data of " + std::to_string(data.size()) + " bytes");
        ++index;
    }
    std::string name;
    std::uint32_t type = 0;
    std::string data;
    checkStatus(reg.enumValue(key, index, name, type, data), ERROR_NO_MORE_ITEMS,
                where + " values end");
}

void checkSubkeys(Win32Registry& reg, Handle key, const std::string& where,
                  const std::vector<std::string>& expected) {
    std::uint32_t index = 0;
    for (const std::string& want : expected) {
        std::string name;
        const Status status = reg.enumKey(key, index, name, MaxSubkeyNameLength);
        checkStatus(status, ERROR_SUCCESS, where + " subkey " + std::to_string(index));
        check(name == want, where + " subkey " + std::to_string(index) + ": '" + name +
                                "', expected '" + want + "'");
        ++index;
    }
    std::string name;
    checkStatus(reg.enumKey(key, index, name, MaxSubkeyNameLength), ERROR_NO_MORE_ITEMS,
                where + " subkeys end");
}

void checkFixtureRoot(Win32Registry& reg) {
    const Handle root = openPath(reg, HKEY_LOCAL_MACHINE, "Software\\TolmarkFixture");
    checkValues(reg, root, "fixture",
                {{"", REG_SZ, utf16z("zephyrine root default")},
                 {"Alpha", REG_SZ, utf16z("zephyrine alpha text")},
                 {"Beta", REG_DWORD, bytes({0x2a, 0, 0, 0})},
                 {"Expand", REG_EXPAND_SZ, utf16z("%SystemRoot%\\quillon")},
                 {"Gamma", REG_BINARY, bytes({0x7a, 0x65, 0x70, 0x68, 0x79, 0x72, 0x00, 0xff})},
                 {"Multi", REG_MULTI_SZ, std::string("quillon one\0quillon two\0\0", 25)},
                 // Stored in an odd number of bytes: the last one in its own form.
                 {"Odd", REG_MULTI_SZ, std::string("oddbyte\0\0\xF4\x90\x84\x8A", 13)},
                 {"Zephyrine Name", REG_SZ, utf16z("plain data")}});
    checkSubkeys(reg, root, "fixture",
                 {"Big", "Zephyrine Keys", "zephyrine " + std::string(244, 'x'), "zephyrinesque",
                  "Кириллица Зефирин"});
    // RegQueryInfoKey's counts and last-write time: the key was imported moments ago.
    KeyInfo info;
    checkStatus(reg.queryKeyInfo(root, info), ERROR_SUCCESS, "fixture key info");
    check(info.subkeys == 5 && info.values == 8,
          "fixture key info: " + std::to_string(info.subkeys) + " subkeys, " +
              std::to_string(info.values) + " values");
    const auto since1970 = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const std::uint64_t now =
        116444736000000000ull + static_cast<std::uint64_t>(since1970) * 10000000ull;
    const std::uint64_t day = 86400ull * 10000000ull;
    check(info.lastWriteTime > now - day && info.lastWriteTime < now + day,
          "fixture last-write time " + std::to_string(info.lastWriteTime) + " is not today");
    checkStatus(reg.closeKey(root), ERROR_SUCCESS, "close fixture");
}

// Values larger than the first buffers come back whole, after one refused call each.
void checkBigValues(Win32Registry& reg) {
    const Handle big = openPath(reg, HKEY_LOCAL_MACHINE, "Software\\TolmarkFixture\\Big");
    std::string blob;
    for (int i = 0; i < 6000; ++i) {
        blob += static_cast<char>(i % 251);
    }
    const std::string text = std::string(2500, 'q') + " zephyrine" + '\0';
    const std::uint64_t before = reg.callCounts().enumValue;
    checkValues(reg, big, "Big", {{"Blob", REG_BINARY, blob}, {"Text", REG_SZ, text}});
    // Blob: refused, then whole; Text now fits; the end: four calls in all.
    check(reg.callCounts().enumValue - before == 4,
          "Big: " + std::to_string(reg.callCounts().enumValue - before) + " RegEnumValueW calls");
    reg.closeKey(big);
}

// Names outside every ANSI code page open and enumerate as UTF-8.
void checkUnicodeNames(Win32Registry& reg) {
    const Handle emoji =
        openPath(reg, HKEY_LOCAL_MACHINE,
                 "Software\\TolmarkFixture\\Кириллица Зефирин\\Ελληνικά ζέφυρος\\😀 emoji key");
    checkValues(reg, emoji, "emoji", {{"😀 smile", REG_SZ, utf16z("🦊 fox zephyrine")}});
    checkSubkeys(reg, emoji, "emoji", {"deepest"});
    reg.closeKey(emoji);
}

// The walk's name buffer holds 254 units: a 255-unit name answers 234, a wider buffer takes it.
void checkLongName(Win32Registry& reg) {
    const Handle parent = openPath(reg, HKEY_CURRENT_USER, "Software\\TolmarkLong");
    std::string name = "unchanged";
    checkStatus(reg.enumKey(parent, 0, name, MaxSubkeyNameLength), ERROR_MORE_DATA,
                "255-unit name in a 254-unit buffer");
    checkStatus(reg.enumKey(parent, 0, name, 255), ERROR_SUCCESS, "255-unit name in 255 units");
    check(name == std::string(255, 'L'), "255-unit name: '" + name + "'");
    reg.closeKey(parent);
}

// Null, unknown, closed and reused handles, roots, refused access and bad names.
void checkHandles(Win32Registry& reg) {
    const std::vector<std::pair<Handle, std::string>> invalid = {
        {NullHandle, "null handle"},
        {0x80000004u, "HKEY_PERFORMANCE_DATA"},
        {0x00012345u, "never issued"},
        {0x7fffffffu, "largest slot handle"}};
    for (const auto& [handle, label] : invalid) {
        std::uint32_t count = 0;
        std::string name;
        std::uint32_t type = 0;
        std::string data;
        Handle opened = 123;
        checkStatus(reg.queryInfoKey(handle, count), ERROR_INVALID_HANDLE, label + " query");
        checkStatus(reg.enumKey(handle, 0, name, MaxSubkeyNameLength), ERROR_INVALID_HANDLE,
                    label + " enumKey");
        checkStatus(reg.openKey(handle, "Software", KEY_READ, opened), ERROR_INVALID_HANDLE,
                    label + " openKey");
        check(opened == NullHandle, label + " openKey leaves the null handle");
        checkStatus(reg.enumValue(handle, 0, name, type, data), ERROR_INVALID_HANDLE,
                    label + " enumValue");
        checkStatus(reg.closeKey(handle), ERROR_INVALID_HANDLE, label + " closeKey");
    }

    Handle first = NullHandle;
    checkStatus(reg.openKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, first), ERROR_SUCCESS,
                "open Software");
    check(first != NullHandle && !isPredefinedRoot(first), "opened handle is a slot handle");
    checkStatus(reg.closeKey(first), ERROR_SUCCESS, "close Software");
    checkStatus(reg.closeKey(first), ERROR_INVALID_HANDLE, "close Software twice");
    std::uint32_t count = 0;
    checkStatus(reg.queryInfoKey(first, count), ERROR_INVALID_HANDLE, "query closed handle");
    Handle second = NullHandle;
    checkStatus(reg.openKey(HKEY_LOCAL_MACHINE, "System", KEY_READ, second), ERROR_SUCCESS,
                "open System");
    check(second != first, "a reused slot gets a new handle");
    checkStatus(reg.queryInfoKey(first, count), ERROR_INVALID_HANDLE,
                "stale handle after its slot was reused");
    reg.closeKey(second);

    checkStatus(reg.closeKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS, "close a root");
    checkStatus(reg.queryInfoKey(HKEY_LOCAL_MACHINE, count), ERROR_SUCCESS,
                "root usable after closing it");
    check(count > 0, "HKEY_LOCAL_MACHINE has subkeys");

    Handle missing = 123;
    checkStatus(reg.openKey(HKEY_LOCAL_MACHINE, "NoSuchTolmarkKey", KEY_READ, missing),
                ERROR_FILE_NOT_FOUND, "open a missing key");
    check(missing == NullHandle, "failed open gives the null handle");
    checkStatus(reg.openKey(HKEY_LOCAL_MACHINE, "Software\\TolmarkFixture", KEY_READ, missing),
                ERROR_FILE_NOT_FOUND, "a path is not a direct subkey");
    checkStatus(
        reg.openKey(HKEY_LOCAL_MACHINE, std::string_view("Software\0x", 10), KEY_READ, missing),
        ERROR_FILE_NOT_FOUND, "a name with a NUL");

    const std::uint64_t opensBefore = reg.callCounts().openKey;
    checkStatus(reg.openKey(HKEY_LOCAL_MACHINE, "Software", 0xF003F /* KEY_ALL_ACCESS */, missing),
                ERROR_ACCESS_DENIED, "more than KEY_READ");
    check(reg.callCounts().openKey == opensBefore, "more than KEY_READ is never asked for");
}

// Case-insensitive search needs upper case beyond ASCII, which MinGW's C++ library
// lacks; the platform's mapping stands in.
void checkCaseMapping() {
    const std::pair<char32_t, char32_t> cases[] = {{U'a', U'A'}, {U'ж', U'Ж'}, {U'ζ', U'Ζ'},
                                                   {U'έ', U'Έ'}, {U'é', U'É'}, {U'ÿ', U'Ÿ'},
                                                   {U'Ж', U'Ж'}, {U'1', U'1'}};
    for (const auto& [lower, upper] : cases) {
        check(foldCase(lower) == upper, "upper case of U+" + std::to_string(lower) + " is " +
                                            std::to_string(foldCase(lower)));
    }
}

} // namespace

int main() {
    checkCaseMapping();
    // Wine, like every Windows since XP, is of the NT family.
    check(platformId() == PlatformWin32NT,
          "GetVersionExA platform " + std::to_string(platformId()));
    Win32Registry reg;
    checkFixtureRoot(reg);
    checkBigValues(reg);
    checkUnicodeNames(reg);
    checkLongName(reg);
    checkHandles(reg);
    check(reg.openHandleCount() == 0, std::to_string(reg.openHandleCount()) + " keys left open");
    std::printf("%d failed checks\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
