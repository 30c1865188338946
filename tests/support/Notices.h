// What a list of notices says, as the user reads it: the lines of one kind.
#pragma once

#include <string>
#include <vector>

#include "registry/Notice.h"

namespace tolmark::testing {

// The messages of the notices of `kind`, in the order they were met.
inline std::vector<std::string> messagesOf(const std::vector<registry::Notice>& notices,
                                           registry::Notice::Kind kind) {
    std::vector<std::string> lines;
    for (const registry::Notice& notice : notices) {
        if (notice.kind == kind) {
            lines.push_back(notice.message);
        }
    }
    return lines;
}

} // namespace tolmark::testing
