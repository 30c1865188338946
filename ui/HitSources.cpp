/*
 * Finds the files behind a hit by opening the keys of its path again and asking the registry.
 * m_open is a stack of open keys, root first, that sourceOf() trims and extends to fit each new
 * path. idOf() then turns the answer into a number, giving equal texts the same one. The
 * destructor closes what is open, so the registry must outlive this object.
 */
#include "HitSources.h"

#include <algorithm>

namespace tolmark::ui {

HitSources::HitSources(registry::Registry& registry, const engine::HitTree& tree)
    : m_registry(registry), m_tree(tree), m_several(registry.sourceCount() > 1),
      m_idOfSource(registry.sourceCount(), 0) {}

HitSources::~HitSources() {
    closeAll();
}

void HitSources::closeAll() {
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
        m_registry.closeKey(it->second); // a root's handle is predefined: nothing to close
    }
    m_open.clear();
}

std::uint32_t HitSources::sourceOf(std::size_t node) {
    if (!m_several || node >= m_tree.size()) {
        return 0;
    }
    const bool value = m_tree.kind(node) == engine::NodeKind::Value;
    // The path from the root down to the node's key.
    m_chain.clear();
    for (auto at = static_cast<std::int32_t>(value ? m_tree.parent(node) : node); at >= 0;
         at = m_tree.parent(static_cast<std::size_t>(at))) {
        m_chain.push_back(static_cast<std::size_t>(at));
    }
    std::reverse(m_chain.begin(), m_chain.end());
    if (m_chain.empty()) {
        return 0;
    }
    // Keep the keys open that the path shares with the one asked about before.
    std::size_t shared = 0;
    // After A\B\C, a question about A\B\D keeps A and B, closes C and opens D.
    while (shared < m_open.size() && shared < m_chain.size() &&
           m_open[shared].first == m_chain[shared]) {
        ++shared;
    }
    while (m_open.size() > shared) {
        m_registry.closeKey(m_open.back().second);
        m_open.pop_back();
    }
    if (m_open.empty()) {
        const registry::Handle root = registry::rootHandleByName(m_tree.text(m_chain.front()));
        if (root == registry::NullHandle) {
            return 0;
        }
        m_open.emplace_back(m_chain.front(), root);
    }
    // A key that fails to open is not put on the stack, so the keys above it stay usable and
    // answer in its place.
    while (m_open.size() < m_chain.size()) {
        const std::size_t key = m_chain[m_open.size()];
        registry::Handle child = registry::NullHandle;
        if (m_registry.openKey(m_open.back().second, m_tree.text(key), registry::KEY_READ, child) !=
            registry::ERROR_SUCCESS) {
            break;
        }
        m_open.emplace_back(key, child);
    }
    const bool whole = m_open.size() == m_chain.size();
    // A value's index counts within its own key, so it means nothing for a key further up when the
    // path was not opened whole.
    const std::uint32_t index = whole && value ? m_tree[node].valueIndex : registry::KeyItself;
    m_found.clear();
    m_registry.recordSources(m_open.back().second, index, m_found);
    if (m_found.empty() && index != registry::KeyItself) {
        m_registry.recordSources(m_open.back().second, registry::KeyItself, m_found);
    }
    return idOf(m_found);
}

std::uint32_t HitSources::idOf(const std::vector<std::uint32_t>& sources) {
    // Most records come from one file: its number is found without making its text.
    const bool one = sources.size() == 1 && sources.front() < m_idOfSource.size();
    if (one && m_idOfSource[sources.front()] != 0) {
        return m_idOfSource[sources.front()];
    }
    std::string text;
    for (const std::uint32_t source : sources) {
        if (!text.empty()) {
            text += "; ";
        }
        text += m_registry.sourceName(source);
    }
    if (text.empty()) {
        return 0;
    }
    // A new text gets the next free place in m_texts. Place 0 is taken from the start, so the
    // first text gets 1, and 0 can mean "not yet" in m_idOfSource.
    const auto [it, added] =
        m_ids.emplace(std::move(text), static_cast<std::uint32_t>(m_texts.size()));
    if (added) {
        m_texts.push_back(it->first);
    }
    if (one) {
        m_idOfSource[sources.front()] = it->second;
    }
    return it->second;
}

} // namespace tolmark::ui
