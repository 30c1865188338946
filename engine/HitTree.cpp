#include "HitTree.h"

#include <vector>

namespace tolmark::engine {

namespace {

constexpr std::string_view DefaultName = "{default}";

} // namespace

std::int32_t HitTree::add(std::string key, std::string text, int image, std::int32_t parent,
                          bool expanded, std::uint64_t lastWriteTime) {
    TreeNode& node = m_nodes.emplace_back();
    node.key = std::move(key);
    node.text = std::move(text);
    node.image = image;
    node.parent = parent;
    node.kind = parent < 0 ? NodeKind::Root : NodeKind::Key;
    node.expanded = expanded;
    node.lastWriteTime = lastWriteTime;
    return notify(static_cast<std::int32_t>(m_nodes.size() - 1));
}

std::int32_t HitTree::addValue(std::string key, std::string text, int image, std::int32_t parent,
                               std::uint32_t type, std::string_view name, std::string_view data,
                               std::uint32_t valueIndex) {
    TreeNode& node = m_nodes.emplace_back();
    node.key = std::move(key);
    node.defaultName = text.compare(0, name.size(), name) != 0 || text.size() == name.size() ||
                       text[name.size()] != '=';
    node.text = std::move(text);
    node.image = image;
    node.parent = parent;
    node.valueType = type;
    node.valueNameSize = static_cast<std::uint32_t>(name.size());
    node.kind = NodeKind::Value;
    node.valueIndex = valueIndex;
    node.data.assign(data);
    return notify(static_cast<std::int32_t>(m_nodes.size() - 1));
}

std::int32_t HitTree::notify(std::int32_t index) {
    m_selected = index;
    if (m_sink != nullptr) {
        m_sink->node(*this, static_cast<std::size_t>(index));
    }
    return index;
}

std::string HitTree::fullPath(std::size_t index, std::string_view separator) const {
    std::vector<std::size_t> chain;
    for (std::int32_t i = static_cast<std::int32_t>(index); i >= 0; i = m_nodes[i].parent) {
        chain.push_back(static_cast<std::size_t>(i));
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() || it != chain.rbegin()) {
            path.append(separator);
        }
        path.append(m_nodes[*it].text);
    }
    return path;
}

std::int32_t HitTree::find(std::string_view key) const {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].key == key) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::string HitTree::valueName(std::size_t index) const {
    const TreeNode& node = m_nodes[index];
    if (node.defaultName) {
        return std::string(node.valueNameSize, ' ');
    }
    return node.text.substr(0, node.valueNameSize);
}

std::string_view HitTree::valueData(std::size_t index) const {
    const TreeNode& node = m_nodes[index];
    const std::size_t shown = node.defaultName ? DefaultName.size() : node.valueNameSize;
    return std::string_view(node.text).substr(shown + 1);
}

bool replayTree(const HitTree& tree, HitSink& sink) {
    if (!sink.begin()) {
        return false;
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!sink.node(tree, i)) {
            return false;
        }
    }
    return sink.end();
}

} // namespace tolmark::engine
