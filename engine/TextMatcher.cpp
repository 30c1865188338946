#include "TextMatcher.h"

#include <bit>
#include <cstring>

#include "registry/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolmark::engine {

using registry::decodeUtf8;
using registry::foldCase;

bool isWordDelimiter(char c) {
    return c == ' ' || c == '\'' || c == '.' || c == '"' || c == '\\';
}

namespace {

bool containsAny(std::string_view text, const std::string& bytes) {
    for (char b : bytes) {
        if (std::memchr(text.data(), b, text.size()) != nullptr) {
            return true;
        }
    }
    return false;
}

unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

} // namespace

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Highs = 0x8080808080808080ull;

// High bit set in each byte of `v` that is zero (and possibly in bytes just above a
// zero byte: the lowest flagged byte is always a real zero, the rest are re-checked).
std::uint64_t zeroBytes(std::uint64_t v) {
    return (v - Ones) & ~v & Highs;
}

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

bool isAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

TextMatcher::TextMatcher(std::string needle, bool matchCase, bool wholeWordOnly)
    : m_needle(std::move(needle)), m_matchCase(matchCase), m_wholeWord(wholeWordOnly),
      m_asciiNeedle(registry::isAscii(m_needle)), m_bytewise(false),
      m_hasQuote(m_needle.find('"') != std::string::npos) {
    if (m_asciiNeedle && !m_matchCase) {
        for (char c : m_needle) {
            for (char32_t other :
                 registry::nonAsciiFoldingOnto(upperAscii(static_cast<unsigned char>(c)))) {
                if (m_foldingOnto.find(other) == std::u32string::npos) {
                    m_foldingOnto.push_back(other);
                }
                std::string utf8;
                registry::appendUtf8(utf8, other);
                if (m_specialLeads.find(utf8[0]) == std::string::npos) {
                    m_specialLeads.push_back(utf8[0]);
                }
            }
        }
        m_bytewise = m_specialLeads.empty();
    }
    for (std::size_t pos = 0; pos < m_needle.size();) {
        m_foldedNeedle.push_back(foldCase(decodeUtf8(m_needle, pos)));
    }
    if (m_asciiNeedle && !m_needle.empty()) {
        for (char c : m_needle) {
            m_upperNeedle.push_back(static_cast<char>(upperAscii(static_cast<unsigned char>(c))));
        }
        const auto first = static_cast<unsigned char>(m_needle.front());
        const auto last = static_cast<unsigned char>(m_needle.back());
        m_foldFirst = isAsciiLetter(first) ? Ones * 0x20 : 0;
        m_foldLast = isAsciiLetter(last) ? Ones * 0x20 : 0;
        m_wantFirst = (Ones * first) | m_foldFirst;
        m_wantLast = (Ones * last) | m_foldLast;
    }
}

std::size_t TextMatcher::find(std::string_view text, std::size_t& matchLength) const {
    matchLength = m_needle.size();
    if (m_needle.empty()) {
        return 0;
    }
    if (text.size() < m_foldedNeedle.size()) {
        // Each of the needle's characters is matched by one character of a byte at least.
        return std::string_view::npos;
    }
    if (m_matchCase) {
        return text.find(m_needle);
    }
    if (m_bytewise ||
        (m_asciiNeedle && (registry::isAscii(text) || !containsAny(text, m_specialLeads)))) {
        // Without the few characters that fold onto the needle's letters, only ASCII
        // bytes can match an ASCII needle (their lead bytes are past ASCII: a text in
        // ASCII holds none).
        return findAscii(text);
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

std::size_t TextMatcher::findAsciiBytes(std::string_view text) const {
    if (m_needle.empty()) {
        return 0;
    }
    return m_matchCase ? text.find(m_needle) : findAscii(text);
}

std::uint64_t TextMatcher::candidates(const char* at) const {
    const std::size_t n = m_needle.size();
    return zeroBytes((load8(at) | m_foldFirst) ^ m_wantFirst) &
           zeroBytes((load8(at + n - 1) | m_foldLast) ^ m_wantLast);
}

bool TextMatcher::asciiMatchAt(const char* at) const {
    for (std::size_t j = 0; j < m_upperNeedle.size(); ++j) {
        if (upperAscii(static_cast<unsigned char>(at[j])) !=
            static_cast<unsigned char>(m_upperNeedle[j])) {
            return false;
        }
    }
    return true;
}

std::size_t TextMatcher::findAscii(std::string_view text) const {
    // Eight candidate positions at a time: a candidate needs the needle's first and
    // last characters (in either case) in place; candidates are then compared whole.
    const std::size_t n = m_needle.size();
    if (text.size() < n) {
        return std::string_view::npos;
    }
    const char* base = text.data();
    const std::size_t lastStart = text.size() - n;
    auto firstMatch = [&](const char* data, std::size_t offset, std::uint64_t m) {
        while (m != 0) {
            const std::size_t pos = offset + static_cast<std::size_t>(std::countr_zero(m)) / 8;
            if (asciiMatchAt(data + pos)) {
                return pos;
            }
            m &= m - 1;
        }
        return std::string_view::npos;
    };
    if (lastStart < 7) {
        // Fewer than eight start positions: test the first byte, then the rest.
        const auto foldFirst = static_cast<unsigned char>(m_foldFirst);
        const auto wantFirst = static_cast<unsigned char>(m_wantFirst);
        for (std::size_t pos = 0; pos <= lastStart; ++pos) {
            if ((static_cast<unsigned char>(base[pos]) | foldFirst) == wantFirst &&
                asciiMatchAt(base + pos)) {
                return pos;
            }
        }
        return std::string_view::npos;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen candidates at a time where the processor has SSE2 (every x86-64).
    const __m128i foldFirst16 = _mm_set1_epi8(static_cast<char>(m_foldFirst));
    const __m128i wantFirst16 = _mm_set1_epi8(static_cast<char>(m_wantFirst));
    const __m128i foldLast16 = _mm_set1_epi8(static_cast<char>(m_foldLast));
    const __m128i wantLast16 = _mm_set1_epi8(static_cast<char>(m_wantLast));
    for (; i + 16 <= lastStart + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1));
        auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, foldFirst16), wantFirst16),
                          _mm_cmpeq_epi8(_mm_or_si128(b, foldLast16), wantLast16))));
        while (m != 0) {
            const std::size_t pos = i + static_cast<std::size_t>(std::countr_zero(m));
            if (asciiMatchAt(base + pos)) {
                return pos;
            }
            m &= m - 1;
        }
    }
#endif
    for (; i + 8 <= lastStart + 1; i += 8) {
        if (const std::uint64_t m = candidates(base + i); m != 0) {
            if (const std::size_t pos = firstMatch(base, i, m); pos != std::string_view::npos) {
                return pos;
            }
        }
    }
    if (i <= lastStart) {
        // The last few positions: one block ending at the text's end, minus the
        // positions already examined.
        const std::size_t j = lastStart - 7;
        const std::uint64_t m = candidates(base + j) & (~std::uint64_t{0} << ((i - j) * 8));
        if (const std::size_t pos = firstMatch(base, j, m); pos != std::string_view::npos) {
            return pos;
        }
    }
    return std::string_view::npos;
}

bool TextMatcher::canMatchWithin(std::string_view alphabet) const {
    if (!m_asciiNeedle) {
        return true; // a non-ASCII character might fold onto an ASCII one
    }
    for (char c : m_needle) {
        const auto upper = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
        if (alphabet.find(m_matchCase ? c : upper) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool TextMatcher::delimited(std::string_view text, std::size_t pos, std::size_t length) {
    // The delimiters are ASCII, so the bytes next to the occurrence decide.
    if (pos > 0 && !isWordDelimiter(text[pos - 1])) {
        return false;
    }
    return pos + length >= text.size() || isWordDelimiter(text[pos + length]);
}

} // namespace tolmark::engine
