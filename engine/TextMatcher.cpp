#include "TextMatcher.h"

#include "registry/Text.h"

#include <cstring>

namespace tolmark::engine {

using registry::decodeUtf8;
using registry::foldCase;

bool isWordDelimiter(char c) {
    return c == ' ' || c == '\'' || c == '.' || c == '"' || c == '\\';
}

namespace {

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

} // namespace

TextMatcher::TextMatcher(std::string needle, bool matchCase, bool wholeWordOnly)
    : m_needle(std::move(needle)), m_matchCase(matchCase), m_wholeWord(wholeWordOnly),
      m_asciiNeedle(isAscii(m_needle)), m_first{0, 0} {
    for (std::size_t pos = 0; pos < m_needle.size();) {
        m_foldedNeedle.push_back(foldCase(decodeUtf8(m_needle, pos)));
    }
    if (!m_needle.empty()) {
        const auto c = static_cast<unsigned char>(m_needle[0]);
        m_first[0] = upperAscii(c);
        m_first[1] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                         ? static_cast<unsigned char>(m_first[0] + 32)
                         : m_first[0];
    }
}

std::size_t TextMatcher::find(std::string_view text, std::size_t& matchLength) const {
    matchLength = m_needle.size();
    if (m_needle.empty()) {
        return 0;
    }
    if (m_matchCase) {
        return text.find(m_needle);
    }
    const std::size_t n = m_needle.size();
    if (m_asciiNeedle && isAscii(text)) {
        // Both sides ASCII: compare bytes case-insensitively, skipping to the
        // first character's two cases.
        if (text.size() < n) {
            return std::string_view::npos;
        }
        const char* base = text.data();
        const std::size_t last = text.size() - n;
        for (std::size_t i = 0; i <= last; ++i) {
            const auto c = static_cast<unsigned char>(base[i]);
            if (c != m_first[0] && c != m_first[1]) {
                continue;
            }
            std::size_t j = 1;
            while (j < n && upperAscii(static_cast<unsigned char>(base[i + j])) ==
                                upperAscii(static_cast<unsigned char>(m_needle[j]))) {
                ++j;
            }
            if (j == n) {
                return i;
            }
        }
        return std::string_view::npos;
    }
    // General case: code point by code point with simple case mapping. The match in
    // the text covers as many code points as the needle, whatever their byte lengths.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t pos = start;
        std::size_t k = 0;
        while (k < m_foldedNeedle.size() && pos < text.size()) {
            if (foldCase(decodeUtf8(text, pos)) != m_foldedNeedle[k]) {
                break;
            }
            ++k;
        }
        if (k == m_foldedNeedle.size()) {
            matchLength = pos - start;
            return start;
        }
        decodeUtf8(text, start);
    }
    return std::string_view::npos;
}

bool TextMatcher::matches(std::string_view text) const {
    std::size_t length = 0;
    const std::size_t pos = find(text, length);
    if (pos == std::string_view::npos) {
        return false;
    }
    if (m_wholeWord) {
        // The delimiters are ASCII, so the bytes next to the occurrence decide.
        if (pos > 0 && !isWordDelimiter(text[pos - 1])) {
            return false;
        }
        if (pos + length < text.size() && !isWordDelimiter(text[pos + length])) {
            return false;
        }
    }
    return true;
}

} // namespace tolmark::engine
