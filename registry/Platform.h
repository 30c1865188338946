// Which platform family the program runs on, as the version query reports it:
// 1 for the Windows 95 family, 2 for the NT family. On Windows it asks the real
// GetVersionExA; elsewhere the program reports the NT family. Also the platform's
// case mapping where the standard library lacks one.
#pragma once

namespace tolmark::registry {

inline constexpr int PlatformWin32Windows = 1;
inline constexpr int PlatformWin32NT = 2;

int platformId();

// The platform's own upper-case mapping of every UTF-16 code unit, for where the
// standard library maps ASCII only (MinGW's C++ library on Windows has no UTF-8
// locale): fills `table` (0x10000 entries) and returns true on Windows, false elsewhere.
bool platformUpperCaseTable(char16_t* table);

} // namespace tolmark::registry
