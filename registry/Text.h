// UTF-8 text helpers shared by the backends and the engine: decoding, UTF-16
// conversion and the simple upper-case mapping that case-insensitive name
// ordering and matching use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolmark::registry {

// Marks a byte that is not valid UTF-8: decodeUtf8 returns InvalidByteBase + byte.
inline constexpr char32_t InvalidByteBase = 0x110000;

// Names keep their exact UTF-16: a lone surrogate (a unit of U+D800 to U+DFFF that is
// no half of a pair) travels in the UTF-8 texts as its own three-byte form (ED A0 80
// for U+D800, as WTF-8 does), which no valid UTF-8 holds.
constexpr bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A string value's data may hold an odd number of bytes (crafted, or written one byte
// short): the byte after its last whole UTF-16 unit travels at the end of the UTF-8 text
// as the four-byte pattern of OddByteBase + byte (F4 90 84..87 80..BF). That number is
// past Unicode's end, so no UTF-8 text holds the pattern and no UTF-16 makes it; the
// byte is never taken for a character, and the data's exact bytes can be given back.
inline constexpr char32_t OddByteBase = InvalidByteBase + 0x100;
constexpr bool isOddByte(char32_t c) {
    return c >= OddByteBase && c < OddByteBase + 0x100;
}

// Decodes the code point at `pos` and advances `pos` past it; a lone surrogate's
// three bytes decode to the surrogate, an odd last byte's four to its OddByteBase value.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);
// Appends a code point as UTF-8 (an InvalidByteBase value as its original byte, an
// OddByteBase value as its four bytes).
void appendUtf8(std::string& out, char32_t c);

// Simple upper-case mapping of one code point as Windows does it, per UTF-16 code
// unit: from the platform's table or the standard library's locale tables (a UTF-8
// locale) in the Basic Multilingual Plane, with an ASCII fast path; code points
// above it (surrogate pairs) map to themselves.
char32_t foldCase(char32_t c);
// The non-ASCII code points whose foldCase is the ASCII character `c` (U+017F for 'S'),
// in increasing order; empty for most, and for `c` past ASCII. The first call maps the
// Basic Multilingual Plane but for its blocks without case.
const std::u32string& nonAsciiFoldingOnto(char32_t c);

// UTF-16LE bytes to UTF-8; a lone surrogate keeps its three-byte form. An odd trailing
// byte is dropped.
std::string utf16leToUtf8(std::string_view bytes);
// The same, appended to `out` (no allocation when `out` has room).
void appendUtf16le(std::string& out, std::string_view bytes);
// A string value's UTF-16LE data appended to `out` as UTF-8: as appendUtf16le, but an
// odd last byte is kept, in its OddByteBase form.
void appendUtf16leData(std::string& out, std::string_view bytes);
// The inverse, for a string value's data as the registry interface hands it out: its
// bytes as the registry stores them (UTF-16LE, and the odd last byte it may have)
// appended to `out`. A byte that is not UTF-8 becomes U+FFFD.
void appendStoredUtf16le(std::string& out, std::string_view utf8);
// The number of bytes appendStoredUtf16le makes of `utf8`.
std::size_t storedUtf16leSize(std::string_view utf8);
// Whether `utf8` ends in an odd last byte's OddByteBase form.
bool endsInOddByte(std::string_view utf8);
// UTF-8 to UTF-16 code units: a lone surrogate's three bytes back to its unit, a byte
// that is not UTF-8 to U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
// Appends a code point as one or two UTF-16 code units.
void appendUtf16(std::u16string& out, char32_t c);
// Appends Latin-1 bytes (a hive's compressed names) as UTF-8.
void appendLatin1(std::string& out, std::string_view bytes);

// True when no byte of `bytes` is past ASCII: a word at a time, the last bytes in a word
// that overlaps the ones before, so a short name costs a load or two. Asked of every
// name and string a walk reads: it is always inlined.
[[gnu::always_inline]] inline bool isAscii(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto word = [p](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, p + at, sizeof w);
        return w;
    };
    if (n >= 8) {
        std::uint64_t any = word(n - 8);
        for (std::size_t j = 0; j + 8 <= n; j += 8) {
            any |= word(j);
        }
        return (any & 0x8080808080808080ull) == 0;
    }
    if (n >= 4) {
        std::uint32_t first = 0, last = 0;
        std::memcpy(&first, p, sizeof first);
        std::memcpy(&last, p + n - 4, sizeof last);
        return ((first | last) & 0x80808080u) == 0;
    }
    unsigned any = 0;
    for (std::size_t j = 0; j < n; ++j) {
        any |= p[j];
    }
    return any < 0x80;
}
// Windows-1252 bytes to UTF-8.
std::string cp1252ToUtf8(std::string_view bytes);
// True when `text` is valid UTF-8 (which holds no lone surrogate).
bool isValidUtf8(std::string_view text);

// Equality and prefix tests that ignore the case of ASCII letters only (keywords,
// root names, file names of a Windows folder).
constexpr char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}
constexpr bool startsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

} // namespace tolmark::registry
