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
    bool matches(std::string_view text) const {
        if (text.size() < m_foldedNeedle.size()) {
            return false; // every character of the needle takes a byte at least
        }
        std::size_t length = m_needle.size();
        const std::size_t pos = (m_bytewise && length != 0) ? findAscii(text) : find(text, length);
        return pos != std::string_view::npos && (!m_wholeWord || delimited(text, pos, length));
    }
    // Byte offset of the first occurrence and its length in `text`; npos when none.
    std::size_t find(std::string_view text, std::size_t& matchLength) const;
    // False when the needle holds a character that no text written in `alphabet` (upper
    // case letters, digits, punctuation) can match, so such texts need not be made.
    bool canMatchWithin(std::string_view alphabet) const;
    // For an ASCII needle: the first occurrence made of ASCII bytes alone, whatever the
    // bytes around it are (they are not read as UTF-8).
    std::size_t findAsciiBytes(std::string_view text) const;
    // True for an ASCII needle.
    bool asciiNeedle() const { return m_asciiNeedle; }
    // The non-ASCII characters that match one of the needle's letters (U+017F matches
    // 's' without Match Case); empty for an exact match.
    const std::u32string& foldingOnto() const { return m_foldingOnto; }
    // True when the needle holds a double quote (display texts of strings are quoted).
    bool hasQuote() const { return m_hasQuote; }
    // The whole-word rule for an occurrence at `pos` of `length` bytes.
    static bool delimited(std::string_view text, std::size_t pos, std::size_t length);

private:
    std::size_t findAscii(std::string_view text) const;
    std::uint64_t candidates(const char* at) const;
    bool asciiMatchAt(const char* at) const;

    std::string m_needle;
    std::u32string m_foldedNeedle;
    bool m_matchCase;
    bool m_wholeWord;
    bool m_asciiNeedle;
    // An ASCII needle none of whose letters is the upper case of a non-ASCII character
    // (as U+017F is of 'S') can only match ASCII bytes: it is searched bytewise in any text.
    // Others are searched bytewise in texts without those characters' lead bytes.
    bool m_bytewise;
    // Lead bytes of the non-ASCII characters that fold onto a letter of an ASCII needle.
    std::string m_specialLeads;
    std::u32string m_foldingOnto;
    bool m_hasQuote;
    // ASCII needles: the needle upper-cased, and the first and last bytes as eight-byte
    // patterns (with the case bit folded for letters) for the candidate filter.
    std::string m_upperNeedle;
    std::uint64_t m_foldFirst = 0;
    std::uint64_t m_foldLast = 0;
    std::uint64_t m_wantFirst = 0;
    std::uint64_t m_wantLast = 0;
};

// The delimiters of the whole-word rule: space, apostrophe, period, double quote, backslash.
bool isWordDelimiter(char c);

} // namespace tolmark::engine
