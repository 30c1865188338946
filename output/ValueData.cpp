#include "ValueData.h"

#include "engine/DataSearch.h"
#include "registry/Registry.h"
#include "registry/Text.h"

namespace tolmark::output {

using namespace registry;

namespace {

std::uint64_t littleEndian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return v;
}

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (char c : bytes) {
        v = (v << 8) | static_cast<unsigned char>(c);
    }
    return v;
}

std::string_view withoutNul(std::string_view text) {
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

DecodedData decodeData(std::uint32_t type, std::string_view data) {
    DecodedData decoded;
    if (isStringType(type) && endsInOddByte(data)) {
        return decoded; // bytes
    }
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        decoded.shape = DataShape::Text;
        decoded.text = withoutNul(data);
        break;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD:
        if (data.size() == (type == REG_QWORD ? 8u : 4u)) {
            decoded.shape = DataShape::Number;
            decoded.number = type == REG_DWORD_BIG_ENDIAN ? bigEndian(data) : littleEndian(data);
        }
        break;
    case REG_MULTI_SZ: {
        // The last string's NUL, then the list's own; strings inside may be empty.
        std::string_view rest = withoutNul(withoutNul(data));
        decoded.shape = DataShape::List;
        while (!data.empty() && !rest.empty()) {
            const std::size_t cut = rest.find('\0');
            decoded.list.push_back(rest.substr(0, cut));
            if (cut == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(cut + 1);
            if (rest.empty()) {
                decoded.list.emplace_back(); // an empty string ends the data
            }
        }
        break;
    }
    default:
        break;
    }
    return decoded;
}

std::size_t storedSize(std::uint32_t type, std::string_view data) {
    return isStringType(type) ? storedUtf16leSize(data) : data.size();
}

void appendHex(std::string& out, std::string_view bytes) {
    constexpr char Digits[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(Digits[b >> 4]);
        out.push_back(Digits[b & 0xF]);
    }
}

void appendStoredHex(std::string& out, std::uint32_t type, std::string_view data) {
    std::string scratch;
    appendHex(out, engine::storedForm(type, data, scratch));
}

} // namespace tolmark::output
