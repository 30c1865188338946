#include "Platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tolmark::registry {

int platformId() {
#ifdef _WIN32
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) {
        return 0;
    }
#pragma GCC diagnostic pop
    return static_cast<int>(info.dwPlatformId);
#else
    return PlatformWin32NT;
#endif
}

bool platformUpperCaseTable(char16_t* table) {
#ifdef _WIN32
    // The invariant locale's simple mapping, one code unit at a time; a unit whose
    // upper case is not a single unit (and every surrogate) maps to itself.
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        const auto in = static_cast<wchar_t>(unit);
        wchar_t out[4] = {};
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        const int length =
            surrogate ? 0 : LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &in, 1, out, 4);
        table[unit] = static_cast<char16_t>(length == 1 ? out[0] : in);
    }
    return true;
#else
    (void)table;
    return false;
#endif
}

} // namespace tolmark::registry
