#include "RecordMarks.h"

namespace tolmark::output {

using Kind = registry::RecordState::Kind;

std::string_view deletedSuffix(const engine::TreeNode& node) {
    switch (node.state.kind) {
    case Kind::Deleted:
        return " [deleted]";
    case Kind::RemovedByLogs:
        return " [deleted in the logs]";
    case Kind::Live:
        break;
    }
    return {};
}

std::string_view stateWord(const engine::TreeNode& node) {
    switch (node.state.kind) {
    case Kind::Deleted:
        return "deleted";
    case Kind::RemovedByLogs:
        return "deleted in the logs";
    case Kind::Live:
        break;
    }
    return "live";
}

} // namespace tolmark::output
