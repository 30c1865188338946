#include "PathChain.h"

#include "Escape.h"
#include "registry/Text.h"

namespace tolmark::output {

const std::string& PathChain::enter(const engine::HitTree& tree, std::size_t index) {
    const std::int32_t parent = tree.parent(index);
    while (!m_levels.empty() && m_levels.back().node != parent) {
        m_levels.pop_back();
    }
    if (m_levels.empty() && parent >= 0) {
        // Not on the chain (nodes fed out of order): rebuild it from the tree.
        std::vector<std::size_t> ancestors;
        for (std::int32_t i = parent; i >= 0; i = tree.parent(static_cast<std::size_t>(i))) {
            ancestors.push_back(static_cast<std::size_t>(i));
        }
        m_path.clear();
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            push(tree, *it);
        }
    }
    push(tree, index);
    return m_path;
}

void PathChain::push(const engine::HitTree& tree, std::size_t index) {
    bool valid = true;
    if (m_levels.empty()) {
        m_path.clear();
    } else {
        m_path.resize(m_levels.back().length);
        m_path.push_back('\\');
        valid = m_levels.back().valid;
    }
    const std::string_view text = tree.text(index);
    if (m_escape) {
        appendEscapedControls(m_path, text);
    } else {
        m_path.append(text);
        valid = valid && registry::isValidUtf8(text);
    }
    m_levels.push_back(Level{static_cast<std::int32_t>(index), m_path.size(), valid});
}

} // namespace tolmark::output
