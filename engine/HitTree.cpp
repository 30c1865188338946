#include "HitTree.h"

#include <vector>

namespace tolmark::engine {

std::int32_t HitTree::add(std::string key, std::string text, int image, std::int32_t parent,
                          bool expanded) {
    m_nodes.push_back(TreeNode{std::move(key), std::move(text), image, parent, expanded});
    m_selected = static_cast<std::int32_t>(m_nodes.size() - 1);
    return m_selected;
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

} // namespace tolmark::engine
