// The hit tree: roots, the keys on the way to hits, matched keys and matched
// values, in the order they were made. The desktop tree model and the printers
// are all consumers of it; a sink set on the tree sees each node as it is made.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "HitSink.h"

namespace tolmark::engine {

// Images of the tree's image list.
inline constexpr int ImageKeyHit = 1;
inline constexpr int ImageRoot = 3;
inline constexpr int ImageTextValue = 4;
inline constexpr int ImageBinaryValue = 5;
inline constexpr int ImagePathKey = 6;

enum class NodeKind : std::uint8_t { Root, Key, Value };

struct TreeNode {
    std::string key;  // NodeCount at creation followed by "K"
    std::string text; // for a value: its display name, "=", its display text
    int image = 0;
    std::int32_t parent = -1;        // index of the parent node; -1 for a root
    std::uint32_t valueType = 0;     // a value's registry type
    std::uint32_t valueNameSize = 0; // a value's own name: its length in bytes
    NodeKind kind = NodeKind::Key;
    bool defaultName = false; // a value whose blank name shows as {default}
    bool expanded = false;
    // A value's place among its key's values as they were enumerated: the entry it is
    // read again by, which two values of one name, as a crafted hive may hold, share not.
    std::uint32_t valueIndex = 0;
    std::string data;                // a value's data as the registry gave it
    std::uint64_t lastWriteTime = 0; // a key's last-write time (FILETIME); 0: not known
};

class HitTree {
public:
    // Adds a node and makes it the selected one; returns its index.
    std::int32_t add(std::string key, std::string text, int image, std::int32_t parent,
                     bool expanded, std::uint64_t lastWriteTime = 0);
    // Adds a value node: `text` is the display name, "=" and the display text;
    // `name` the value's own name, which differs from the display name only when
    // it is blank; `data` its data as the registry gave it; `valueIndex` the index it was
    // enumerated at.
    std::int32_t addValue(std::string key, std::string text, int image, std::int32_t parent,
                          std::uint32_t type, std::string_view name, std::string_view data = {},
                          std::uint32_t valueIndex = 0);
    // From now on `sink` is told of every node added (null: nobody). Its answers
    // are not the tree's concern; the sink stops its producer itself.
    void setSink(HitSink* sink) { m_sink = sink; }
    // In blocks that never move: a tree of millions of nodes grows without copying itself.
    const std::deque<TreeNode>& nodes() const { return m_nodes; }
    std::size_t size() const { return m_nodes.size(); }
    const TreeNode& operator[](std::size_t i) const { return m_nodes[i]; }
    std::int32_t selected() const { return m_selected; }
    // The texts from the node's root down to the node, joined by `separator`.
    std::string fullPath(std::size_t index, std::string_view separator = "\\") const;
    // Index of the node with the given key; -1 when none.
    std::int32_t find(std::string_view key) const;

    // A value node's own name (blank names as they are, not as {default}).
    std::string valueName(std::size_t index) const;
    // A value node's display text: what its text shows after the "=".
    std::string_view valueData(std::size_t index) const;

private:
    std::int32_t notify(std::int32_t index);

    std::deque<TreeNode> m_nodes;
    std::int32_t m_selected = -1;
    HitSink* m_sink = nullptr;
};

} // namespace tolmark::engine
