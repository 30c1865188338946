#include "Escape.h"

#include <cstdint>

#include "registry/Text.h"

namespace tolmark::output {

namespace {

void appendHexByte(std::string& out, unsigned char b) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
}

bool isControl(unsigned char b) {
    return b < 0x20 || b == 0x7F;
}

void appendHexDigits(std::string& out, char32_t c, int digits, const char* alphabet) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(alphabet[(c >> shift) & 0xF]);
    }
}

// A string's odd last byte, which is half of no UTF-16 unit: \x{NN}, apart from the
// \xNN of a control character or a stray byte.
void appendOddByte(std::string& out, char32_t c) {
    out += "\\x{";
    appendHexDigits(out, c - registry::OddByteBase, 2, "0123456789ABCDEF");
    out.push_back('}');
}

} // namespace

bool isHiddenCodePoint(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscapedControls(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (isControl(b)) {
                appendHexByte(out, b);
            } else {
                out.push_back(static_cast<char>(b));
            }
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = registry::decodeUtf8(text, pos);
        if (registry::isOddByte(c)) {
            appendOddByte(out, c);
        } else if (c >= registry::InvalidByteBase) {
            appendHexByte(out, b);
        } else if (isHiddenCodePoint(c) || registry::isSurrogate(c)) {
            out += "\\u{";
            appendHexDigits(out, c, 4, "0123456789ABCDEF");
            out.push_back('}');
        } else {
            out.append(text, start, pos - start);
        }
    }
}

std::string showOddBytes(std::string_view text) {
    std::string out;
    // The form's first byte is F4, which texts of characters past U+FFFF alone hold.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lead = text.find('\xF4', pos);
        out.append(text, pos, lead == std::string_view::npos ? text.size() - pos : lead - pos);
        if (lead == std::string_view::npos) {
            break;
        }
        pos = lead;
        const char32_t c = registry::decodeUtf8(text, pos);
        if (registry::isOddByte(c)) {
            appendOddByte(out, c);
        } else {
            out.append(text, lead, pos - lead);
        }
    }
    return out;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedControls(out, text);
    return out;
}

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (isControl(b)) {
                out += "\\u";
                appendHexDigits(out, b, 4, "0123456789abcdef");
            } else if (b >= 0xC2) {
                // A character that breaks lines or turns text where it is read: as its
                // \\u escape, which every JSON reader decodes.
                std::size_t end = pos;
                const char32_t code = registry::decodeUtf8(text, end);
                if (isHiddenCodePoint(code)) {
                    out += "\\u";
                    appendHexDigits(out, code, 4, "0123456789abcdef");
                } else {
                    out.append(text, pos, end - pos);
                }
                pos = end;
                continue;
            } else {
                out.push_back(c);
            }
        }
        ++pos;
    }
    out.push_back('"');
}

void appendBase64(std::string& out, std::string_view bytes) {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) {
        return;
    }
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
}

void appendJsonData(std::string& out, std::string_view bytes) {
    if (registry::isValidUtf8(bytes)) {
        out += "{\"text\":";
        appendJsonString(out, bytes);
    } else {
        out += "{\"bytes\":\"";
        appendBase64(out, bytes);
        out.push_back('"');
    }
    out.push_back('}');
}

} // namespace tolmark::output
