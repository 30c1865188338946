#include "OptionTable.h"

#include <algorithm>

namespace tolmark::arguments {

namespace {

constexpr std::size_t LeftWidth = 23;
constexpr std::string_view Indent = "  ";

} // namespace

std::string helpRow(std::string_view left, std::string_view help) {
    std::string row(Indent);
    row += left;
    if (help.empty()) {
        return row + '\n';
    }
    row.append(left.size() < LeftWidth ? LeftWidth - left.size() : 3, ' ');
    const std::string under(Indent.size() + LeftWidth, ' ');
    for (bool first = true; !help.empty(); first = false) {
        const std::size_t end = std::min(help.find('\n'), help.size());
        if (!first) {
            row += under;
        }
        row += help.substr(0, end);
        row += '\n';
        help.remove_prefix(std::min(end + 1, help.size()));
    }
    return row;
}

std::string synopsisOf(const std::vector<std::string_view>& names, std::string_view value) {
    std::string left;
    for (std::string_view name : names) {
        left += (left.empty() ? "" : ", ") + std::string(name);
    }
    if (!value.empty()) {
        left += ' ';
        left += value;
    }
    return left;
}

} // namespace tolmark::arguments
