// A value's data decoded by its type, for the outputs that carry it whole (JSON,
// CSV, .reg files): a number, a text, a list of texts or plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolmark::output {

enum class DataShape : std::uint8_t { Number, Text, List, Bytes };

struct DecodedData {
    DataShape shape = DataShape::Bytes;
    std::uint64_t number = 0;           // REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_QWORD
    std::string_view text;              // REG_SZ, REG_EXPAND_SZ: without the terminating NUL
    std::vector<std::string_view> list; // REG_MULTI_SZ: its strings, without the terminators
};

// Numbers need exactly their four or eight bytes; other sizes, and every other type,
// are bytes. So is a string whose stored bytes are of odd length, which is no UTF-16
// text. The views point into `data`.
DecodedData decodeData(std::uint32_t type, std::string_view data);

// The size of a value's data as Windows stores it: strings (which the registry
// interface hands out as UTF-8) in UTF-16LE, with the odd last byte they may have.
std::size_t storedSize(std::uint32_t type, std::string_view data);

// Two lower-case hexadecimal digits a byte.
void appendHex(std::string& out, std::string_view bytes);
// The bytes of a value's data as Windows stores them (as storedSize counts them), in
// lower-case hexadecimal.
void appendStoredHex(std::string& out, std::uint32_t type, std::string_view data);

} // namespace tolmark::output
