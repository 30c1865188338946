#include "SearchMatcher.h"

#include <algorithm>

#include "FormatValue.h"
#include "registry/Text.h"

namespace tolmark::engine {

using namespace registry;

SearchMatcher::SearchMatcher(std::string searchText, const SearchOptions& options,
                             const SearchExtras& extras)
    : m_searchText(std::move(searchText)), m_options(options), m_pattern(extras.pattern),
      m_hexBytes(extras.hexBytes), m_binaryText(extras.binaryText), m_types(extras.types),
      m_matcher(m_searchText, options.matchCase, options.wholeWordOnly),
      // A pattern may match any display text, so none is left out unmade.
      m_binaryMatchable(m_pattern != nullptr || m_matcher.canMatchWithin("0123456789ABCDEF .")),
      m_dwordMatchable(m_pattern != nullptr || m_matcher.canMatchWithin("0123456789ABCDEF&H ()")) {
    if (m_binaryText && m_pattern == nullptr && !m_searchText.empty() && m_matcher.asciiNeedle()) {
        const std::u32string& folding = m_matcher.foldingOnto();
        for (char32_t c : folding) {
            m_foldingUnits.push_back({static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
        }
        for (int b = 0x80; b < 0x100; ++b) {
            // A Windows-1252 byte whose character folds onto a letter of the text.
            const std::string one(1, static_cast<char>(b));
            std::size_t pos = 0;
            if (folding.find(decodeUtf8(cp1252ToUtf8(one), pos)) != std::u32string::npos) {
                m_foldingUnits.push_back(one);
            }
        }
        std::string wide;
        for (char c : m_searchText) {
            if (!wide.empty()) {
                wide.push_back('\0');
            }
            wide.push_back(c);
        }
        m_rawBytes.emplace(m_searchText, options.matchCase, false);
        m_wideBytes.emplace(std::move(wide), options.matchCase, false);
    }
    if (m_binaryText && m_pattern == nullptr && !m_searchText.empty() && !m_matcher.asciiNeedle()) {
        buildCharacterSets();
    }
    if (!m_hexBytes.empty()) {
        // Bytes are looked for in value data only.
        m_options.keyNames = false;
        m_options.valueNames = false;
        m_options.valueData = true;
    }
    if (m_hexBytes.empty() && !m_binaryText) {
        if (!m_options.valueData) {
            m_unreadData = ~std::uint32_t{0};
        } else {
            m_unreadData |= m_binaryMatchable ? 0 : 1u << REG_BINARY;
            m_unreadData |= m_dwordMatchable ? 0 : 1u << REG_DWORD;
        }
    }
    if (!m_types.empty()) {
        // Values of the other types are not looked at at all.
        std::uint32_t examined = 0;
        for (const std::uint32_t type : m_types) {
            examined |= type < 32 ? 1u << type : 0;
        }
        m_unreadData |= ~examined;
    }
}

void SearchMatcher::buildCharacterSets() {
    std::u32string needle;
    for (std::size_t pos = 0; pos < m_searchText.size();) {
        needle.push_back(decodeUtf8(m_searchText, pos));
    }
    if (needle.size() > 64 ||
        std::any_of(needle.begin(), needle.end(), [](char32_t c) { return c >= 0x10000; })) {
        // A character past the BMP is two units; a long text needs no filter.
        return;
    }
    std::u32string folded;
    for (char32_t c : needle) {
        folded.push_back(m_options.matchCase ? c : foldCase(c));
    }
    m_unitSets.assign(needle.size(), {});
    m_byteSets.assign(needle.size(), {});
    for (char32_t x = 0; x < 0x10000; ++x) {
        const char32_t image = m_options.matchCase ? x : foldCase(x);
        for (std::size_t i = 0; i < folded.size(); ++i) {
            if (image == folded[i]) {
                m_unitSets[i].set(x);
            }
        }
    }
    for (int b = 0; b < 0x100; ++b) {
        const std::string one = cp1252ToUtf8(std::string(1, static_cast<char>(b)));
        std::size_t pos = 0;
        const char32_t x = decodeUtf8(one, pos);
        for (std::size_t i = 0; i < needle.size(); ++i) {
            if (x < 0x10000 && m_unitSets[i].test(x)) {
                m_byteSets[i].set(static_cast<std::size_t>(b));
            }
        }
    }
}

bool SearchMatcher::mayHoldText(std::string_view data) const {
    const std::size_t n = m_unitSets.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    auto unitAt = [&](std::size_t p) {
        return static_cast<std::size_t>(bytes[p] | (bytes[p + 1] << 8));
    };
    // UTF-16LE from any byte offset: both alignments at once.
    for (std::size_t p = 0; p + 2 * n <= data.size(); ++p) {
        std::size_t k = 0;
        while (k < n && m_unitSets[k].test(unitAt(p + 2 * k))) {
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    // Windows-1252: a character a byte.
    for (std::size_t p = 0; p + n <= data.size(); ++p) {
        std::size_t k = 0;
        while (k < n && m_byteSets[k].test(bytes[p + k])) {
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    return false;
}

bool SearchMatcher::matchDataExtras(std::uint32_t type, std::string_view data, DataHit& where) {
    if (!m_hexBytes.empty()) {
        const std::string_view stored = storedForm(type, data, m_stored);
        const std::size_t at = findBytes(stored, m_hexBytes);
        if (at == std::string_view::npos) {
            return false;
        }
        where = DataHit{DataEncoding::Bytes, at};
        return true;
    }
    if (m_rawBytes && m_rawBytes->findAsciiBytes(data) == std::string_view::npos &&
        m_wideBytes->findAsciiBytes(data) == std::string_view::npos &&
        std::none_of(m_foldingUnits.begin(), m_foldingUnits.end(), [&](const std::string& unit) {
            return findBytes(data, unit) != std::string_view::npos;
        })) {
        return false; // what the decodings below would find, without making them
    }
    if (!m_unitSets.empty() && !mayHoldText(data)) {
        return false;
    }
    // Every decoding; the hit is the one that starts first in the data. Strings
    // inside data end at NUL characters, so every NUL-separated piece of a decoded
    // text is a candidate of its own, whose ends are boundaries for the whole-word rule.
    bool found = false;
    for (int which = 0; which < DataAsText::Decodings; ++which) {
        std::string_view text = m_dataText.decode(which, data);
        std::size_t at = std::string_view::npos;
        if (m_pattern != nullptr) {
            at = findInPieces(text, *m_pattern);
        } else if (m_rawBytes) {
            // An ASCII search text: the characters that fold onto its letters become
            // those letters, one character for one, and then only ASCII bytes can
            // match, so the bytewise search is exact.
            text = foldOntoAscii(text);
            at = findInPieces(text, m_matcher, true);
        } else {
            at = findInPieces(text, m_matcher, false);
        }
        if (at == std::string_view::npos) {
            continue;
        }
        const std::size_t offset = m_dataText.dataOffset(which, text, at);
        if (!found || offset < where.offset) {
            where = DataHit{m_dataText.encoding(which), offset};
            found = true;
        }
    }
    return found;
}

std::size_t SearchMatcher::findInPieces(std::string_view text, const TextPattern& pattern) const {
    const std::size_t shortest = pattern.minLength();
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        std::size_t length = 0;
        const std::size_t pos =
            piece.size() >= shortest ? pattern.find(piece, length) : std::string_view::npos;
        if (pos != std::string_view::npos &&
            (!m_options.wholeWordOnly || TextMatcher::delimited(piece, pos, length))) {
            return start + pos;
        }
        start = end + 1;
    }
    return std::string_view::npos;
}

std::string_view SearchMatcher::foldOntoAscii(std::string_view text) {
    const std::u32string& folding = m_matcher.foldingOnto();
    if (std::none_of(folding.begin(), folding.end(), [&](char32_t c) {
            std::string utf8;
            appendUtf8(utf8, c);
            return text.find(utf8) != std::string_view::npos;
        })) {
        return text;
    }
    m_folded.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = decodeUtf8(text, pos);
        if (c >= 0x80 && folding.find(c) != std::u32string::npos) {
            m_folded.push_back(static_cast<char>(foldCase(c)));
        } else {
            m_folded.append(text.substr(start, pos - start));
        }
    }
    return m_folded;
}

std::size_t SearchMatcher::findInPieces(std::string_view text, const TextMatcher& matcher,
                                        bool asciiBytes) const {
    // The search text holds no NUL, so an occurrence never spans two pieces: the text
    // is searched whole, and only the piece around an occurrence is looked at.
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t length = 0;
        std::size_t pos = std::string_view::npos;
        if (asciiBytes) {
            pos = matcher.findAsciiBytes(text.substr(from));
            length = m_searchText.size();
        } else {
            pos = matcher.find(text.substr(from), length);
        }
        if (pos == std::string_view::npos) {
            return pos;
        }
        pos += from;
        const std::size_t before = text.rfind('\0', pos);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t end = std::min(text.find('\0', pos), text.size());
        // The first occurrence in its piece: it decides for the whole piece.
        if (!m_options.wholeWordOnly ||
            TextMatcher::delimited(text.substr(start, end - start), pos - start, length)) {
            return pos;
        }
        from = end + 1;
    }
    return std::string_view::npos;
}

} // namespace tolmark::engine
