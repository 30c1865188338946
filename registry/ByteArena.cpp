#include "ByteArena.h"

#include <cstring>
#include <functional>

namespace tolmark::registry {

char* ByteArena::allocate(std::size_t size) {
    if (m_current < m_blocks.size() && m_blocks[m_current].size - m_used >= size) {
        char* place = m_blocks[m_current].bytes.get() + m_used;
        m_used += size;
        return place;
    }
    // The next block, if a kept one is big enough; else a new one in its place.
    std::size_t next = m_current < m_blocks.size() ? m_current + 1 : m_blocks.size();
    if (m_blocks.empty()) {
        next = 0;
    }
    if (next < m_blocks.size() && m_blocks[next].size < size) {
        m_capacity -= m_blocks[next].size;
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(next));
    }
    if (next >= m_blocks.size() || m_blocks[next].size < size) {
        const std::size_t blockSize = size > m_blockSize ? size : m_blockSize;
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(next),
                        Block{std::make_unique_for_overwrite<char[]>(blockSize), blockSize});
        m_capacity += blockSize;
    }
    m_current = next;
    m_used = size;
    return m_blocks[next].bytes.get();
}

std::string_view ByteArena::store(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    char* place = allocate(bytes.size());
    std::memcpy(place, bytes.data(), bytes.size());
    return std::string_view(place, bytes.size());
}

void ByteArena::release(Mark mark) {
    if (m_blocks.empty()) {
        return;
    }
    // Blocks past the mark's: those of one big text go back to the system.
    for (std::size_t b = m_blocks.size(); b-- > mark.block + 1;) {
        if (m_blocks[b].size > m_blockSize) {
            m_capacity -= m_blocks[b].size;
            m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b));
        }
    }
    m_current = mark.block;
    m_used = mark.used;
}

bool ByteArena::placeOf(const char* place, Mark& mark, std::size_t* hint) const {
    // Pointers into different blocks compare only through std::less.
    const std::less<const char*> before;
    const auto holds = [&](std::size_t b) {
        const char* start = m_blocks[b].bytes.get();
        if (before(place, start) || !before(place, start + m_blocks[b].size)) {
            return false;
        }
        mark = Mark{b, static_cast<std::size_t>(place - start)};
        if (hint) {
            *hint = b;
        }
        return true;
    };
    if (hint && *hint < m_blocks.size() && holds(*hint)) {
        return true;
    }
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        if (holds(b)) {
            return true;
        }
    }
    return false;
}

} // namespace tolmark::registry
