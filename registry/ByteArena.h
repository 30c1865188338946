// Bytes that many small objects share, handed out from big blocks: millions of names
// and texts cost one allocation per block instead of one each, and none of them moves
// once placed. What was placed after a mark can be given back at once, so a stack of
// texts (the open keys of a walk) reuses the same blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tolmark::registry {

class ByteArena {
public:
    // Where the arena stands; release(mark) gives back everything placed since.
    struct Mark {
        std::size_t block = 0;
        std::size_t used = 0;
    };

    explicit ByteArena(std::size_t blockSize = 256 * 1024) : m_blockSize(blockSize) {}

    // Room for `size` bytes that stays where it is until released.
    char* allocate(std::size_t size);
    // A copy of `bytes` in the arena.
    std::string_view store(std::string_view bytes);
    Mark mark() const { return Mark{m_current, m_used}; }
    // Gives back what was placed after `mark`. Blocks of the usual size are kept for
    // reuse; bigger ones (for one big text) are freed.
    void release(Mark mark);
    // Bytes the arena holds from the system, its blocks' sizes summed.
    std::size_t capacity() const { return m_capacity; }
    // Where the byte at `place` lies, as the mark it was placed at; false when it lies
    // in no block. Until something is released, places compare (placedBefore) in the
    // order they were handed out, and a mark taken before is never after them. `hint`,
    // when given, is the block looked in first and is set to the one found: bytes
    // asked about one after another mostly lie in one block.
    bool placeOf(const char* place, Mark& mark, std::size_t* hint = nullptr) const;
    static bool placedBefore(const Mark& a, const Mark& b) {
        return a.block != b.block ? a.block < b.block : a.used < b.used;
    }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    std::size_t m_blockSize;
    std::vector<Block> m_blocks;
    std::size_t m_current = 0; // the block being filled (== m_blocks.size() when none)
    std::size_t m_used = 0;    // bytes used of it
    std::size_t m_capacity = 0;
};

} // namespace tolmark::registry
