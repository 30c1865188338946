// Finding the search text in a candidate: the first occurrence only, exact or
// case-insensitive (per code point, simple case mapping, with an ASCII fast
// path), and the optional whole-word rule with its five delimiters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolmark::engine {

class TextMatcher {
public:
    TextMatcher(std::string needle, bool matchCase, bool wholeWordOnly);
    // True when the first occurrence exists and, under the whole-word rule, is
    // delimited on both sides (the text's ends count as boundaries).
    bool matches(std::string_view text) const;
    // Byte offset of the first occurrence and its length in `text`; npos when none.
    std::size_t find(std::string_view text, std::size_t& matchLength) const;

private:
    std::string m_needle;
    std::u32string m_foldedNeedle;
    bool m_matchCase;
    bool m_wholeWord;
    bool m_asciiNeedle;
    unsigned char m_first[2]; // first byte of the needle in both cases (ASCII needles)
};

// The delimiters of the whole-word rule: space, apostrophe, period, double quote, backslash.
bool isWordDelimiter(char c);

} // namespace tolmark::engine
