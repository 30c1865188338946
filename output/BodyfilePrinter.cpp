#include "BodyfilePrinter.h"

#include "Escape.h"
#include "RecordMarks.h"
#include "ValueData.h"

namespace tolmark::output {

namespace {

// FILETIME (100 ns since 1601) to whole seconds since 1970; 0 when unknown or earlier.
std::uint64_t unixSeconds(std::uint64_t filetime) {
    constexpr std::uint64_t Epoch = 116444736000000000ull;
    return filetime > Epoch ? (filetime - Epoch) / 10000000u : 0;
}

void appendName(std::string& out, std::string_view text) {
    for (char c : escapeControls(text)) {
        if (c == '|') {
            out += "\\x7C";
        } else {
            out += c;
        }
    }
}

} // namespace

BodyfilePrinter::BodyfilePrinter(Output& out) : m_out(out) {}

bool BodyfilePrinter::node(const engine::HitTree& tree, std::size_t index) {
    const engine::TreeNode& node = tree[index];
    const bool value = node.kind == engine::NodeKind::Value;
    const std::size_t keyIndex = value ? static_cast<std::size_t>(node.parent) : index;
    m_line.assign("0|");
    appendName(m_line, tree.fullPath(keyIndex));
    if (value) {
        const std::string name = tree.valueName(index);
        m_line += '\\';
        appendName(m_line, name.empty() ? std::string_view("{default}") : std::string_view(name));
    }
    if (node.deleted()) {
        std::string_view suffix = deletedSuffix(node); // " [deleted...]"
        m_line += " (";
        m_line.append(suffix.substr(2, suffix.size() - 3));
        m_line += ')';
    }
    m_line += '|';
    m_line += node.state.hasOffset ? std::to_string(node.state.offset) : std::string("0");
    m_line += value ? "|r/rr--r--r--|0|0|" : "|d/dr-xr-xr-x|0|0|";
    m_line += value ? std::to_string(storedSize(node.valueType, node.data)) : std::string("0");
    m_line += "|0|";
    m_line += std::to_string(unixSeconds(tree[keyIndex].lastWriteTime));
    m_line += "|0|0\n";
    return m_out.write(m_line);
}

} // namespace tolmark::output
