// Little-endian fields read where they lie, and offsets written for messages: the
// helpers every reader of on-disk records shares. The caller checks the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tolmark::registry::bytes {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline const std::uint8_t* at(std::string_view s, std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(s.data() + offset);
}
inline std::uint32_t le32(std::string_view s, std::size_t offset) {
    return le32(at(s, offset));
}
inline std::uint64_t le64(std::string_view s, std::size_t offset) {
    return le64(at(s, offset));
}

// An offset or a field as messages give it: "0x1a000".
inline std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace tolmark::registry::bytes
