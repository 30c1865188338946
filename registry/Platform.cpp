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

} // namespace tolmark::registry
