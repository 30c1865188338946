// How one search matches: names and display texts against the search text or the
// examiner's pattern, and value data, with the pre-filters that spare a search of
// raw data the decodings that cannot hit. One per walking thread: it keeps buffers
// of its own, and a pattern's match data is a thread's.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DataSearch.h"
#include "FormatValue.h"
#include "SearchOptions.h"
#include "TextMatcher.h"
#include "TextPattern.h"
#include "registry/Registry.h"

namespace tolmark::engine {

// What matching a value's data left of its display: the text, made when it was matched
// (`formatted`), and where a hit that lay inside the data rather than that text was.
struct ShownData {
    std::string display;
    int image = 0;
    bool formatted = false;
    bool inData = false;
    DataHit where;
};

class SearchMatcher {
public:
    SearchMatcher(std::string searchText, const SearchOptions& options, const SearchExtras& extras);

    const std::string& searchText() const { return m_searchText; }
    // The options as the search applies them: a search for bytes looks in value data
    // only.
    const SearchOptions& options() const { return m_options; }
    // Bit t set: the data of type t is never matched, and is read only for a hit.
    std::uint32_t unreadData() const { return m_unreadData; }

    // A name or display text against the search text (or the pattern in its place).
    bool matchesText(std::string_view text) const {
        return m_pattern != nullptr ? patternMatches(text) : m_matcher.matches(text);
    }
    // Whether values of `type` are examined (and counted) at all.
    bool typeExamined(std::uint32_t type) const {
        return m_types.empty() || std::find(m_types.begin(), m_types.end(), type) != m_types.end();
    }
    // Whether the data of a value of `type` holds a hit, by its display text or, for the
    // examiner's searches, inside the data itself; `shown` tells what was made on the way.
    bool matchesData(std::uint32_t type, std::string_view data, ShownData& shown) {
        shown.formatted = false;
        shown.inData = false;
        bool hit = false;
        if (!m_hexBytes.empty()) {
            hit = shown.inData = matchDataExtras(type, data, shown.where);
        } else if ((type == registry::REG_BINARY && !m_binaryMatchable) ||
                   (type == registry::REG_DWORD && !m_dwordMatchable)) {
            hit = false; // the needle has a character these texts never hold
        } else if ((type == registry::REG_SZ || type == registry::REG_EXPAND_SZ) &&
                   !m_matcher.hasQuote() && !m_searchText.empty() && m_pattern == nullptr) {
            // A string's display text is the string between double quotes, which are
            // delimiters and cannot be part of a quote-free match: matching the string
            // itself gives the same answer without building the text.
            hit = matchesText(stringValueText(data));
        } else {
            shown.image = formatValueData(type, data, shown.display);
            shown.formatted = true;
            hit = matchesText(shown.display);
        }
        if (!hit && m_binaryText && isRawType(type)) {
            hit = shown.inData = matchDataExtras(type, data, shown.where);
        }
        return hit;
    }

private:
    bool patternMatches(std::string_view text) const {
        std::size_t length = 0;
        const std::size_t pos = m_pattern->find(text, length);
        return pos != std::string_view::npos &&
               (!m_options.wholeWordOnly || TextMatcher::delimited(text, pos, length));
    }
    // The examiner searches of one value's data; on a hit, `where` says where it lay.
    bool matchDataExtras(std::uint32_t type, std::string_view data, DataHit& where);
    // Offset in `text` of the first match inside one of its NUL-separated pieces.
    std::size_t findInPieces(std::string_view text, const TextPattern& pattern) const;
    // With `asciiBytes`, an ASCII search text is looked for bytewise (see foldOntoAscii).
    std::size_t findInPieces(std::string_view text, const TextMatcher& matcher,
                             bool asciiBytes) const;
    // `text` with the characters that fold onto the ASCII search text's letters
    // replaced by those letters (the text itself when it holds none).
    std::string_view foldOntoAscii(std::string_view text);
    void buildCharacterSets();
    // False when `data` can hold the search text in none of its decodings.
    bool mayHoldText(std::string_view data) const;

    std::string m_searchText;
    SearchOptions m_options;
    const TextPattern* m_pattern;
    std::string m_hexBytes;
    bool m_binaryText;
    std::vector<std::uint32_t> m_types;
    TextMatcher m_matcher;
    // For an ASCII search text, what any hit inside raw data needs there: the text's
    // own bytes, or its characters each followed by a zero byte (UTF-16LE at either
    // alignment), unless the data holds one of the UTF-16LE characters in m_foldingUnits
    // that fold onto its letters. Data holding none of these cannot hit.
    std::optional<TextMatcher> m_rawBytes;
    std::optional<TextMatcher> m_wideBytes;
    std::vector<std::string> m_foldingUnits;
    // For a search text with other characters, each character's matches: the UTF-16
    // units and the Windows-1252 bytes whose characters equal it under the case rule.
    // Data holding no run of them in the text's order cannot hit.
    std::vector<std::bitset<0x10000>> m_unitSets;
    std::vector<std::bitset<0x100>> m_byteSets;
    bool m_binaryMatchable; // the needle could occur in a REG_BINARY display text
    bool m_dwordMatchable;  // ... in a REG_DWORD display text
    std::uint32_t m_unreadData = 0;

    // Reused buffers.
    std::string m_stored;
    std::string m_folded;
    DataAsText m_dataText;
};

} // namespace tolmark::engine
