// How every output marks a record recovered from what a hive freed, or removed by its
// transaction logs, so that no reader takes it for a live one.
#pragma once

#include <string_view>

#include "engine/HitTree.h"

namespace tolmark::output {

// What ends a deleted node's line: " [deleted]", " [deleted in the logs]"; empty for
// a live one.
std::string_view deletedSuffix(const engine::TreeNode& node);
// The CSV `state` column: "live", "deleted", "deleted in the logs".
std::string_view stateWord(const engine::TreeNode& node);

} // namespace tolmark::output
