// Looking into value data beyond its display text: data of raw types read as
// text (UTF-16LE at both byte alignments, and single-byte Windows-1252), and byte
// sequences searched in the data as Windows stores it. What the command line's
// examiner searches use; the default search never comes here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolmark::engine {

// How the data was read where a hit lay.
enum class DataEncoding : std::uint8_t { Utf16le, Windows1252, Bytes };
const char* dataEncodingName(DataEncoding encoding);

// Where in a value's data a hit lay: the byte offset of its first byte.
struct DataHit {
    DataEncoding encoding = DataEncoding::Bytes;
    std::size_t offset = 0;
};

// The text a value node shows after its data for a hit inside the data, e.g.
// " [UTF-16LE text at offset 28]".
std::string describeDataHit(const DataHit& hit);

// Types whose data is searched as text by the binary-text search: REG_BINARY and
// every type that has no display format of its own (REG_NONE, REG_RESOURCE_LIST,
// REG_QWORD, ...).
bool isRawType(std::uint32_t type);

// A value's data as Windows keeps it: string types (which the registry interface
// hands out as UTF-8) as UTF-16LE with the odd last byte they may have, every other
// type as it is. Returns `data` itself or a view of `scratch`.
std::string_view storedForm(std::uint32_t type, std::string_view data, std::string& scratch);

// Parses hexadecimal bytes into `bytes`: pairs of digits, optionally separated by
// spaces or commas ("09 0A ff", "090aff", "09,0a"). False when the text holds no such
// bytes, with why in `err` when given.
bool parseHexBytes(std::string_view text, std::string& bytes, std::string* err);

// Byte offset of the first occurrence of `needle` in `data`; npos when none.
std::size_t findBytes(std::string_view data, std::string_view needle);

// Reading raw data as text: each decoding of the data in turn as UTF-8 text with a
// map back to byte offsets in the data.
class DataAsText {
public:
    // The decodings of `data`: UTF-16LE from offset 0, UTF-16LE from offset 1,
    // Windows-1252. Texts are written into the object's own buffers.
    static constexpr int Decodings = 3;
    std::string_view decode(int which, std::string_view data);
    DataEncoding encoding(int which) const;
    // The offset in `data` of the byte at `textOffset` of decoding `which`'s text.
    std::size_t dataOffset(int which, std::string_view text, std::size_t textOffset) const;

private:
    std::string m_text;
};

} // namespace tolmark::engine
