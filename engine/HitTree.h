// The hit tree: roots, the keys on the way to hits, matched keys and matched
// values, in the order they were made. The desktop tree model and the printers
// are all consumers of it; a sink set on the tree sees each node as it is made.
//
// A desktop scan keeps every node, so a node is small: its texts and data lie in
// one arena, its key ("12K") is made from its number when asked for, and a value's
// data that its display text already holds (a string, raw bytes shown as they are)
// is not stored twice. A tree that streams (the command line's) keeps only the
// nodes still open: those on the path to the node made last. Every other node has
// been handed to the sink and can get no more children, as the walk is depth first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HitSink.h"
#include "registry/ByteArena.h"
#include "registry/Registry.h"

namespace tolmark::engine {

// Images of the tree's image list.
inline constexpr int ImageKeyHit = 1;
inline constexpr int ImageRoot = 3;
inline constexpr int ImageTextValue = 4;
inline constexpr int ImageBinaryValue = 5;
inline constexpr int ImagePathKey = 6;

enum class NodeKind : std::uint8_t { Root, Key, Value };

// One node as the tree gives it out: its texts point into the tree and stay valid as
// long as the node is held (for a streaming tree: until the walk leaves it). Made only
// by the tree; it cannot be copied, since a string value's data may be put back
// together in the view itself.
struct TreeNode {
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    std::string key;       // NodeCount at creation followed by "K"
    std::string_view text; // for a value: its display name, "=", its display text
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
    std::string_view data;           // a value's data as the registry gave it
    std::uint64_t lastWriteTime = 0; // a key's last-write time (FILETIME); 0: not known
    registry::RecordState state;     // live, or recovered (a search of deleted records)
    bool deleted() const { return state.kind != registry::RecordState::Kind::Live; }

private:
    friend class HitTree;
    TreeNode(const HitTree& tree, std::size_t index);
    std::string m_rebuilt; // a string's data: the display text's characters and a NUL
};

class HitTree {
public:
    enum class Keep : std::uint8_t { All, Open };
    explicit HitTree(Keep keep = Keep::All) : m_keep(keep) {}
    HitTree(HitTree&&) = default;
    HitTree& operator=(HitTree&&) = default;
    // A copy holds its own bytes.
    HitTree(const HitTree& other);
    HitTree& operator=(const HitTree& other);

    // Adds a node and makes it the selected one; returns its index. `key` is NodeCount
    // followed by "K": only the number is kept.
    std::int32_t add(std::string_view key, std::string_view text, int image, std::int32_t parent,
                     bool expanded, std::uint64_t lastWriteTime = 0,
                     const registry::RecordState& state = {});
    // Adds a value node: `text` is the display name, "=" and the display text;
    // `name` the value's own name, which differs from the display name only when
    // it is blank; `data` its data as the registry gave it; `valueIndex` the index it was
    // enumerated at.
    std::int32_t addValue(std::string_view key, std::string_view text, int image,
                          std::int32_t parent, std::uint32_t type, std::string_view name,
                          std::string_view data = {}, std::uint32_t valueIndex = 0,
                          const registry::RecordState& state = {});
    // From now on `sink` is told of every node added (null: nobody). Its answers
    // are not the tree's concern; the sink stops its producer itself.
    void setSink(HitSink* sink) { m_sink = sink; }
    // Nodes made so far (for a streaming tree, held or not).
    std::size_t size() const { return m_count; }
    // Whether node `i` is still held (always, unless the tree streams).
    bool holds(std::size_t i) const;
    // Node `i`, which must be held.
    TreeNode operator[](std::size_t i) const;
    // The parts of node `i` that walks over the tree need, without making a view.
    std::int32_t parent(std::size_t i) const { return stored(i).parent; }
    std::string_view text(std::size_t i) const {
        const Stored& s = stored(i);
        return std::string_view(s.bytes, s.textSize);
    }
    int image(std::size_t i) const { return stored(i).image; }
    NodeKind kind(std::size_t i) const { return static_cast<NodeKind>(stored(i).kind); }
    std::uint32_t valueType(std::size_t i) const { return stored(i).valueType; }
    std::string key(std::size_t i) const;
    std::int32_t selected() const { return m_selected; }
    // The texts from the node's root down to the node, joined by `separator`.
    std::string fullPath(std::size_t index, std::string_view separator = "\\") const;
    // Index of the held node with the given key; -1 when none.
    std::int32_t find(std::string_view key) const;

    // A value node's own name (blank names as they are, not as {default}).
    std::string valueName(std::size_t index) const;
    // A value node's display text: what its text shows after the "=".
    std::string_view valueData(std::size_t index) const;

    // Heap bytes the tree holds: its nodes and its arena.
    std::size_t heapBytes() const;

private:
    friend struct TreeNode;
    // Flags of a stored node.
    enum : std::uint8_t {
        Expanded = 1,
        DefaultName = 2,
        DataInText = 4,    // the data is the end of the text
        DataQuoted = 8,    // ... the end of the text before its closing quote
        DataNul = 16,      // ... followed by a NUL the text does not show
        HasWriteTime = 32, // the arena holds a last-write time before the text
    };
    // Bits of a stored node's state: a record that is not live is rare, so only its
    // kind and marks are here, its offset in the arena.
    enum : std::uint8_t {
        StateKind = 3,     // RecordState::Kind
        PathPartial = 4,   // not pathComplete
        DataUncertain = 8, // not dataCertain
        HasOffset = 16,    // the arena holds the record's offset first
    };
    // 32 bytes. The arena holds, in this order: a recovered record's offset (8 bytes,
    // when it has one), a value's enumeration index and name size (4 bytes each) or a
    // key's last-write time (8 bytes, when known), the text, and the data unless the
    // text holds it.
    struct Stored {
        const char* bytes; // the text
        std::uint32_t textSize;
        std::uint32_t dataSize;
        std::int32_t number; // NodeCount at creation
        std::int32_t parent;
        std::uint32_t valueType;
        std::uint8_t image;
        std::uint8_t kind;
        std::uint8_t flags;
        std::uint8_t state;
    };
    static constexpr std::size_t ChunkBits = 12; // nodes of a full tree, 4096 a chunk

    std::int32_t place(Stored node, std::string_view prefix, std::string_view text,
                       std::string_view data);
    const Stored& stored(std::size_t i) const;
    Stored& stored(std::size_t i) {
        return const_cast<Stored&>(static_cast<const HitTree&>(*this).stored(i));
    }
    // Bytes of node `s` in the arena before its text, and after it.
    static std::size_t prefixSize(const Stored& s);
    // The same without a recovered record's offset: the fields next to the text.
    static std::size_t nearPrefixSize(const Stored& s);
    // Sets `node`'s state bits and writes its offset, if any, at `out`; returns the
    // bytes written.
    static std::size_t packState(Stored& node, const registry::RecordState& state, char* out);
    static std::size_t suffixSize(const Stored& s);
    std::int32_t notify(std::int32_t index);

    Keep m_keep;
    std::size_t m_count = 0;
    std::vector<std::unique_ptr<Stored[]>> m_chunks; // Keep::All
    struct Open {
        std::size_t index;
        registry::ByteArena::Mark mark; // the arena before the node's bytes
    };
    std::vector<Stored> m_open;     // Keep::Open: the path to the last node
    std::vector<Open> m_openPlaces; // beside m_open
    registry::ByteArena m_arena{64 * 1024};
    std::int32_t m_selected = -1;
    HitSink* m_sink = nullptr;
};

} // namespace tolmark::engine
