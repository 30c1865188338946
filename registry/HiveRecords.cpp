/*
 * Computes a base block's checksum, compares two blocks' identities, and maps the pages where no
 * valid bin header starts. scan() builds that map and holeBytes() sums it. HiveBins::cell()
 * consults it through inHole(), so scan() must run before cells are looked up, or none is refused
 * for touching a hole. The base block methods don't test the size themselves: present() must hold
 * first.
 */
#include "HiveRecords.h"

#include <algorithm>
#include <cstring>

namespace tolmark::registry::records {

namespace {

// True when the field is all zero bytes: not filled in.
bool unset(std::string_view field) {
    return field.find_first_not_of('\0') == std::string_view::npos;
}

} // namespace

std::uint32_t BaseBlock::computedChecksum() const {
    std::uint32_t sum = 0;
    // Covers the 127 words at 0 to 504; the stored checksum at 508 stays out of its own sum.
    for (std::size_t i = 0; i < Checksum; i += 4) {
        sum ^= field(i);
    }
    return sum;
}

bool BaseBlock::namesAnotherHiveThan(const BaseBlock& other) const {
    for (const auto& [at, size] :
         {std::pair{FileName, FileNameSize}, std::pair{ResourceManagerId, GuidSize},
          std::pair{LogId, GuidSize}}) {
        const std::string_view mine = m_bytes.substr(at, size);
        const std::string_view theirs = other.m_bytes.substr(at, size);
        // A field left zero in either block proves nothing, so only two filled-in, differing
        // values count.
        if (!unset(mine) && !unset(theirs) && mine != theirs) {
            return true;
        }
    }
    return false;
}

std::size_t HiveBins::scan() {
    m_holes.clear();
    m_holed = false;
    std::size_t offset = 0, sound = 0;
    while (offset < m_size) {
        if (m_size - offset < HeaderSize) {
            break; // the bytes end inside a bin's header
        }
        const std::uint8_t* bin = m_data + offset;
        const std::uint32_t binSize = bytes::le32(bin + 8);
        // Zero is also a multiple of PageSize; the HeaderSize test rejects it, or the walk would
        // never advance.
        if (std::memcmp(bin, "hbin", 4) != 0 || bytes::le32(bin + 4) != offset ||
            binSize <= HeaderSize || binSize % PageSize != 0) {
            const std::size_t end = std::min(m_size, offset + PageSize);
            // Bad pages at 4096 and 8192 become one hole (4096, 12288), so holes stay sorted and
            // apart, as inHole()'s binary search needs.
            if (!m_holes.empty() && m_holes.back().second == offset) {
                m_holes.back().second = end;
            } else {
                m_holes.emplace_back(offset, end);
            }
            offset = end;
            continue;
        }
        ++sound;
        offset += binSize;
    }
    m_holed = !m_holes.empty();
    return sound;
}

std::size_t HiveBins::holeBytes() const {
    std::size_t total = 0;
    for (const auto& [begin, end] : m_holes) {
        total += end - begin;
    }
    return total;
}

bool HiveBins::inHole(std::size_t offset, std::size_t length) const {
    const auto after =
        std::upper_bound(m_holes.begin(), m_holes.end(), offset,
                         [](std::size_t at, const std::pair<std::size_t, std::size_t>& hole) {
                             return at < hole.first;
                         });
    if (after != m_holes.begin() && std::prev(after)->second > offset) {
        return true; // it starts in one
    }
    // With a hole at 4096, 200 bytes from 4000 reach 4200 and touch it; 96 bytes end at 4096 and
    // don't.
    return after != m_holes.end() && after->first < offset + length;
}

} // namespace tolmark::registry::records
