#include "DataSearch.h"

#include <algorithm>
#include <cstring>

#include "registry/Notice.h"
#include "registry/Registry.h"
#include "registry/Text.h"

namespace tolmark::engine {

using namespace registry;

const char* dataEncodingName(DataEncoding encoding) {
    switch (encoding) {
    case DataEncoding::Utf16le:
        return "UTF-16LE";
    case DataEncoding::Windows1252:
        return "Windows-1252";
    case DataEncoding::Bytes:
        return "bytes";
    }
    return "?";
}

std::string describeDataHit(const DataHit& hit) {
    std::string text = " [";
    text += dataEncodingName(hit.encoding);
    text += hit.encoding == DataEncoding::Bytes ? " at offset " : " text at offset ";
    text += std::to_string(hit.offset);
    text += ']';
    return text;
}

bool isRawType(std::uint32_t type) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_DWORD:
    case REG_MULTI_SZ:
    case REG_FULL_RESOURCE_DESCRIPTOR:
        return false;
    default:
        return true;
    }
}

std::string_view storedForm(std::uint32_t type, std::string_view data, std::string& scratch) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        return data;
    }
    scratch.clear();
    appendStoredUtf16le(scratch, data);
    return scratch;
}

bool parseHexBytes(std::string_view text, std::string& bytes, std::string* err) {
    bytes.clear();
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == ',') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
            const std::size_t end = std::min(text.find_first_of(" ,", i), text.size());
            std::string why = "'";
            why.append(text.substr(i, end - i));
            why += "' is not a byte of two hexadecimal digits";
            return registry::failure(err, std::move(why));
        }
        bytes.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    if (bytes.empty()) {
        return registry::failure(err, "no bytes to search for");
    }
    return true;
}

std::size_t findBytes(std::string_view data, std::string_view needle) {
    if (needle.empty() || needle.size() > data.size()) {
        return needle.empty() ? 0 : std::string_view::npos;
    }
    // memchr finds candidates for the first byte, memcmp confirms the rest.
    const char* const begin = data.data();
    const char* const last = begin + (data.size() - needle.size());
    for (const char* at = begin; at <= last;) {
        const void* found =
            std::memchr(at, needle.front(), static_cast<std::size_t>(last - at) + 1);
        if (found == nullptr) {
            break;
        }
        const char* p = static_cast<const char*>(found);
        if (std::memcmp(p, needle.data(), needle.size()) == 0) {
            return static_cast<std::size_t>(p - begin);
        }
        at = p + 1;
    }
    return std::string_view::npos;
}

std::string_view DataAsText::decode(int which, std::string_view data) {
    m_text.clear();
    if (which == 2) {
        // Windows-1252: ASCII data is its own text.
        const bool ascii = std::none_of(
            data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (ascii) {
            return data;
        }
        m_text = cp1252ToUtf8(data);
        return m_text;
    }
    if (which == 1) {
        data.remove_prefix(data.empty() ? 0 : 1);
    }
    appendUtf16le(m_text, data);
    return m_text;
}

DataEncoding DataAsText::encoding(int which) const {
    return which == 2 ? DataEncoding::Windows1252 : DataEncoding::Utf16le;
}

std::size_t DataAsText::dataOffset(int which, std::string_view text, std::size_t textOffset) const {
    const std::string_view before = text.substr(0, textOffset);
    if (which == 2) {
        // One character a byte.
        std::size_t characters = 0;
        for (std::size_t pos = 0; pos < before.size(); ++characters) {
            decodeUtf8(before, pos);
        }
        return characters;
    }
    // Two bytes a UTF-16 code unit, after the alignment's first byte.
    return static_cast<std::size_t>(which) + 2 * utf16Length(before);
}

} // namespace tolmark::engine
