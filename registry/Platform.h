// Which platform family the program runs on, as the version query reports it:
// 1 for the Windows 95 family, 2 for the NT family. On Windows it asks the real
// GetVersionExA; elsewhere the program reports the NT family.
#pragma once

namespace tolmark::registry {

inline constexpr int PlatformWin32Windows = 1;
inline constexpr int PlatformWin32NT = 2;

int platformId();

} // namespace tolmark::registry
