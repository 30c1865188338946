#include "HitTree.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace tolmark::engine {

namespace {

constexpr std::string_view DefaultShown = "{default}";

// The number of a node key: "12K" is 12.
std::int32_t keyNumber(std::string_view key) {
    std::int32_t number = 0;
    std::from_chars(key.data(), key.data() + key.size(), number);
    return number;
}

template <typename T> T readPrefix(const char* bytes) {
    T value;
    std::memcpy(&value, bytes - sizeof(T), sizeof(T));
    return value;
}

} // namespace

std::size_t HitTree::packState(Stored& node, const registry::RecordState& state, char* out) {
    node.state = static_cast<std::uint8_t>(static_cast<std::uint8_t>(state.kind) & StateKind);
    if (!state.pathComplete) {
        node.state |= PathPartial;
    }
    if (!state.dataCertain) {
        node.state |= DataUncertain;
    }
    if (!state.hasOffset) {
        return 0;
    }
    node.state |= HasOffset;
    std::memcpy(out, &state.offset, sizeof state.offset);
    return sizeof state.offset;
}

std::int32_t HitTree::add(std::string_view key, std::string_view text, int image,
                          std::int32_t parent, bool expanded, std::uint64_t lastWriteTime,
                          const registry::RecordState& state) {
    Stored node{};
    node.number = keyNumber(key);
    node.parent = parent;
    node.image = static_cast<std::uint8_t>(image);
    node.kind = static_cast<std::uint8_t>(parent < 0 ? NodeKind::Root : NodeKind::Key);
    node.flags = expanded ? Expanded : 0;
    char prefix[sizeof state.offset + sizeof lastWriteTime];
    std::size_t size = packState(node, state, prefix);
    if (lastWriteTime != 0) {
        node.flags |= HasWriteTime;
        std::memcpy(prefix + size, &lastWriteTime, sizeof lastWriteTime);
        size += sizeof lastWriteTime;
    }
    return place(node, std::string_view(prefix, size), text, {});
}

std::int32_t HitTree::addValue(std::string_view key, std::string_view text, int image,
                               std::int32_t parent, std::uint32_t type, std::string_view name,
                               std::string_view data, std::uint32_t valueIndex,
                               const registry::RecordState& state) {
    Stored node{};
    node.number = keyNumber(key);
    node.parent = parent;
    node.image = static_cast<std::uint8_t>(image);
    node.kind = static_cast<std::uint8_t>(NodeKind::Value);
    node.valueType = type;
    if (text.compare(0, name.size(), name) != 0 || text.size() == name.size() ||
        text[name.size()] != '=') {
        node.flags |= DefaultName;
    }
    // Data the display text shows as it is (a string between its quotes, raw bytes)
    // is found there again instead of being stored twice.
    if (!data.empty()) {
        const std::string_view quoted =
            text.ends_with('"') ? text.substr(0, text.size() - 1) : std::string_view();
        const bool nul = data.ends_with('\0');
        const std::string_view withoutNul = data.substr(0, data.size() - (nul ? 1 : 0));
        if (text.ends_with(data)) {
            node.flags |= DataInText;
        } else if (!quoted.empty() && quoted.ends_with(data)) {
            node.flags |= DataInText | DataQuoted;
        } else if (!quoted.empty() && nul && quoted.ends_with(withoutNul)) {
            node.flags |= DataInText | DataQuoted | DataNul;
        }
    }
    node.dataSize = static_cast<std::uint32_t>(data.size());
    // Before the text: the offset of a recovered record, the enumeration index, then
    // the name's size.
    const auto nameSize = static_cast<std::uint32_t>(name.size());
    char prefix[sizeof state.offset + sizeof valueIndex + sizeof nameSize];
    std::size_t size = packState(node, state, prefix);
    std::memcpy(prefix + size, &valueIndex, sizeof valueIndex);
    std::memcpy(prefix + size + sizeof valueIndex, &nameSize, sizeof nameSize);
    size += sizeof valueIndex + sizeof nameSize;
    return place(node, std::string_view(prefix, size), text,
                 (node.flags & DataInText) != 0 ? std::string_view() : data);
}

std::int32_t HitTree::place(Stored node, std::string_view prefix, std::string_view text,
                            std::string_view data) {
    const std::size_t index = m_count;
    registry::ByteArena::Mark mark{};
    if (m_keep == Keep::Open) {
        // Nodes off the new node's path are finished: the walk has left their keys.
        while (!m_open.empty() &&
               static_cast<std::int32_t>(m_openPlaces.back().index) != node.parent) {
            m_arena.release(m_openPlaces.back().mark);
            m_open.pop_back();
            m_openPlaces.pop_back();
        }
        mark = m_arena.mark();
    }
    char* bytes = m_arena.allocate(prefix.size() + text.size() + data.size());
    bytes = std::copy(prefix.begin(), prefix.end(), bytes);
    std::copy(data.begin(), data.end(), std::copy(text.begin(), text.end(), bytes));
    node.bytes = bytes;
    node.textSize = static_cast<std::uint32_t>(text.size());
    if (m_keep == Keep::Open) {
        m_open.push_back(node);
        m_openPlaces.push_back(Open{index, mark});
    } else {
        if ((index >> ChunkBits) == m_chunks.size()) {
            m_chunks.push_back(
                std::make_unique_for_overwrite<Stored[]>(std::size_t{1} << ChunkBits));
        }
        m_chunks[index >> ChunkBits][index & ((std::size_t{1} << ChunkBits) - 1)] = node;
    }
    ++m_count;
    return notify(static_cast<std::int32_t>(index));
}

HitTree::HitTree(const HitTree& other)
    : m_keep(other.m_keep), m_count(other.m_count), m_open(other.m_open),
      m_openPlaces(other.m_openPlaces), m_selected(other.m_selected), m_sink(other.m_sink) {
    for (const auto& chunk : other.m_chunks) {
        m_chunks.push_back(std::make_unique_for_overwrite<Stored[]>(std::size_t{1} << ChunkBits));
        std::memcpy(m_chunks.back().get(), chunk.get(), sizeof(Stored) << ChunkBits);
    }
    const std::size_t held = m_keep == Keep::All ? m_count : m_open.size();
    for (std::size_t j = 0; j < held; ++j) {
        Stored& s = m_keep == Keep::All ? stored(j) : m_open[j];
        if (m_keep == Keep::Open) {
            m_openPlaces[j].mark = m_arena.mark();
        }
        const std::size_t before = prefixSize(s);
        const std::size_t size = before + s.textSize + suffixSize(s);
        char* bytes = m_arena.allocate(size);
        std::memcpy(bytes, s.bytes - before, size);
        s.bytes = bytes + before;
    }
}

HitTree& HitTree::operator=(const HitTree& other) {
    if (this != &other) {
        *this = HitTree(other);
    }
    return *this;
}

std::size_t HitTree::nearPrefixSize(const Stored& s) {
    if (s.kind == static_cast<std::uint8_t>(NodeKind::Value)) {
        return 2 * sizeof(std::uint32_t);
    }
    return (s.flags & HasWriteTime) != 0 ? sizeof(std::uint64_t) : 0;
}

std::size_t HitTree::prefixSize(const Stored& s) {
    return nearPrefixSize(s) + ((s.state & HasOffset) != 0 ? sizeof(std::uint64_t) : 0);
}

std::size_t HitTree::suffixSize(const Stored& s) {
    return s.kind == static_cast<std::uint8_t>(NodeKind::Value) && (s.flags & DataInText) == 0
               ? s.dataSize
               : 0;
}

const HitTree::Stored& HitTree::stored(std::size_t i) const {
    if (m_keep == Keep::All) {
        return m_chunks[i >> ChunkBits][i & ((std::size_t{1} << ChunkBits) - 1)];
    }
    for (std::size_t j = m_openPlaces.size(); j-- > 0;) {
        if (m_openPlaces[j].index == i) {
            return m_open[j];
        }
    }
    static const Stored none{};
    return none;
}

bool HitTree::holds(std::size_t i) const {
    if (m_keep == Keep::All) {
        return i < m_count;
    }
    for (const Open& open : m_openPlaces) {
        if (open.index == i) {
            return true;
        }
    }
    return false;
}

TreeNode::TreeNode(const HitTree& tree, std::size_t index) {
    const HitTree::Stored& s = tree.stored(index);
    key = std::to_string(s.number) + "K";
    text = std::string_view(s.bytes, s.textSize);
    image = s.image;
    parent = s.parent;
    kind = static_cast<NodeKind>(s.kind);
    expanded = (s.flags & HitTree::Expanded) != 0;
    state.kind = static_cast<registry::RecordState::Kind>(s.state & HitTree::StateKind);
    state.pathComplete = (s.state & HitTree::PathPartial) == 0;
    state.dataCertain = (s.state & HitTree::DataUncertain) == 0;
    state.hasOffset = (s.state & HitTree::HasOffset) != 0;
    if (state.hasOffset) {
        state.offset = readPrefix<std::uint64_t>(s.bytes - HitTree::nearPrefixSize(s));
    }
    if (kind == NodeKind::Value) {
        valueType = s.valueType;
        valueNameSize = readPrefix<std::uint32_t>(s.bytes);
        valueIndex = readPrefix<std::uint32_t>(s.bytes - sizeof(std::uint32_t));
        defaultName = (s.flags & HitTree::DefaultName) != 0;
        if ((s.flags & HitTree::DataInText) == 0) {
            data = std::string_view(s.bytes + s.textSize, s.dataSize);
        } else {
            const bool nul = (s.flags & HitTree::DataNul) != 0;
            const std::size_t shown = s.dataSize - (nul ? 1 : 0);
            const std::size_t end = s.textSize - ((s.flags & HitTree::DataQuoted) != 0 ? 1 : 0);
            data = text.substr(end - shown, shown);
            if (nul) {
                m_rebuilt.reserve(s.dataSize);
                m_rebuilt.assign(data);
                m_rebuilt.push_back('\0');
                data = m_rebuilt;
            }
        }
    } else if ((s.flags & HitTree::HasWriteTime) != 0) {
        lastWriteTime = readPrefix<std::uint64_t>(s.bytes);
    }
}

TreeNode HitTree::operator[](std::size_t i) const {
    return TreeNode(*this, i);
}

std::string HitTree::key(std::size_t i) const {
    return std::to_string(stored(i).number) + "K";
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
    for (std::int32_t i = static_cast<std::int32_t>(index); i >= 0;
         i = parent(static_cast<std::size_t>(i))) {
        chain.push_back(static_cast<std::size_t>(i));
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() || it != chain.rbegin()) {
            path.append(separator);
        }
        path.append(text(*it));
    }
    return path;
}

std::int32_t HitTree::find(std::string_view key) const {
    if (!key.ends_with('K') || key.size() < 2) {
        return -1;
    }
    std::int32_t number = 0;
    const char* end = key.data() + key.size() - 1;
    if (const auto [at, ec] = std::from_chars(key.data(), end, number);
        ec != std::errc() || at != end || key.front() == '+' || key.front() == '-') {
        return -1;
    }
    for (std::size_t i = 0; i < m_count; ++i) {
        if (holds(i) && stored(i).number == number && this->key(i) == key) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::string HitTree::valueName(std::size_t index) const {
    const Stored& s = stored(index);
    const std::uint32_t size = readPrefix<std::uint32_t>(s.bytes);
    if ((s.flags & DefaultName) != 0) {
        return std::string(size, ' ');
    }
    return std::string(text(index).substr(0, size));
}

std::string_view HitTree::valueData(std::size_t index) const {
    const Stored& s = stored(index);
    const std::size_t shown =
        (s.flags & DefaultName) != 0 ? DefaultShown.size() : readPrefix<std::uint32_t>(s.bytes);
    return text(index).substr(shown + 1);
}

std::size_t HitTree::heapBytes() const {
    return m_chunks.size() * (sizeof(Stored) << ChunkBits) +
           m_chunks.capacity() * sizeof(m_chunks[0]) + m_open.capacity() * sizeof(Stored) +
           m_openPlaces.capacity() * sizeof(Open) + m_arena.capacity();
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
