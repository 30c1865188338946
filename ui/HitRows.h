// What the hit list shows of one hit-tree node: its key's path, its name, kind,
// type, display text, size and its key's last write. The list reaches the tree
// through these calls alone, so how the tree keeps its nodes matters here only.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/HitTree.h"

namespace tolmark::ui {

class HitRows {
public:
    explicit HitRows(const engine::HitTree& tree) : m_tree(tree) {}

    const engine::HitTree& tree() const { return m_tree; }
    std::size_t nodeCount() const { return m_tree.size(); }
    // A matched key or a matched value; not a root, nor a key only on the way to a hit.
    bool isHit(std::size_t node) const;
    bool isValue(std::size_t node) const { return m_tree.kind(node) == engine::NodeKind::Value; }
    // The node's parent; -1 for a root.
    std::int32_t parentOf(std::size_t node) const { return m_tree.parent(node); }
    // A value's key; a key itself.
    std::size_t keyOf(std::size_t node) const {
        return isValue(node) ? static_cast<std::size_t>(m_tree.parent(node)) : node;
    }
    // A root's or key's own name (the node's text).
    std::string_view keyName(std::size_t node) const { return m_tree.text(node); }
    // The full path of the node's key (a value's key for a value).
    std::string keyPath(std::size_t node) const { return m_tree.fullPath(keyOf(node)); }
    // The node's full path as the tree shows it (a value's ends in name=data).
    std::string nodePath(std::size_t node) const { return m_tree.fullPath(node); }
    // A value's name as shown ({default} for the default value), a key's own name.
    std::string_view name(std::size_t node) const;
    std::uint32_t type(std::size_t node) const { return m_tree.valueType(node); }
    // A value's display text (what the tree shows after "="); empty for a key.
    std::string_view displayText(std::size_t node) const;
    // A value's size in bytes as Windows stores it; 0 for a key.
    std::uint64_t size(std::size_t node) const;
    // The FILETIME of the node's key's last write; 0 when not known.
    std::uint64_t lastWrite(std::size_t node) const { return m_tree[keyOf(node)].lastWriteTime; }

private:
    const engine::HitTree& m_tree;
};

// A FILETIME as local time, "2024-01-31 08:15:30"; empty for 0 (not known).
QString localTimeText(std::uint64_t filetime);

} // namespace tolmark::ui
