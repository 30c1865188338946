#include "Text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale>
#include <memory>

#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

#include "Platform.h"
#include "Registry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolmark::registry {

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++pos;
        return InvalidByteBase + lead;
    }
    if (pos + length > text.size()) {
        ++pos;
        return InvalidByteBase + lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            ++pos;
            return InvalidByteBase + lead;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    // Reject overlong forms and values past U+10FFFF. A surrogate in three bytes is a
    // lone UTF-16 unit carried as it is (WTF-8), and decodes as itself.
    if ((length == 3 && c < 0x800) ||
        (length == 4 && (c < 0x10000 || (c > 0x10FFFF && !isOddByte(c))))) {
        ++pos;
        return InvalidByteBase + lead;
    }
    pos += length;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c >= InvalidByteBase && !isOddByte(c)) {
        out.push_back(static_cast<char>(c - InvalidByteBase));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// The simple upper-case mapping of the standard library's UTF-8 locale tables; the
// classic locale maps ASCII only.
class LocaleUpperCase {
public:
    LocaleUpperCase() {
#ifndef _WIN32
        // Only the character classes are loaded: a whole named std::locale reads every
        // category's file and builds every facet, which costs a process start more than
        // the mapping itself. Its ctype facet asks towupper_l of the same LC_CTYPE data.
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            m_ctype = newlocale(LC_CTYPE_MASK, name, locale_t{});
            if (m_ctype != locale_t{}) {
                return;
            }
        }
#endif
        // The user's own locale, else the classic one.
        try {
            m_locale = std::locale("");
        } catch (const std::exception&) {
            m_locale = std::locale::classic();
        }
        m_facet = &std::use_facet<std::ctype<wchar_t>>(m_locale);
    }

    // The upper case of the code units first .. first + count - 1 (count at most 256);
    // an upper case past the BMP is not one unit, and the unit maps to itself.
    void map(char32_t first, unsigned count, char16_t* out) const {
        const auto single = [first, out](unsigned i, char32_t image) {
            out[i] = static_cast<char16_t>(image < 0x10000 ? image : first + i);
        };
#ifndef _WIN32
        if (m_facet == nullptr) {
            for (unsigned i = 0; i < count; ++i) {
                single(i,
                       static_cast<char32_t>(towupper_l(static_cast<wint_t>(first + i), m_ctype)));
            }
            return;
        }
#endif
        wchar_t units[256];
        for (unsigned i = 0; i < count; ++i) {
            units[i] = static_cast<wchar_t>(first + i);
        }
        m_facet->toupper(units, units + count);
        for (unsigned i = 0; i < count; ++i) {
            single(i, static_cast<char32_t>(units[i]));
        }
    }

private:
#ifndef _WIN32
    locale_t m_ctype{};
#endif
    std::locale m_locale;
    const std::ctype<wchar_t>* m_facet = nullptr;
};

constexpr unsigned PageBits = 8;
constexpr unsigned PageSize = 1u << PageBits;
using Page = std::array<char16_t, PageSize>;

// The mapping of the Basic Multilingual Plane, made a page of 256 code units at a time
// on a page's first use: a search of ASCII text in ASCII names needs none of it. Any
// thread may be first; one that loses the race to publish a page drops its own copy.
std::atomic<const Page*> upperPages[0x10000 / PageSize];

const Page& makeUpperPage(unsigned index) {
    auto page = std::make_unique<Page>();
    const auto first = static_cast<char32_t>(index << PageBits);
    if (!platformUpperCase(first, PageSize, page->data())) {
        static const LocaleUpperCase upper;
        upper.map(first, PageSize, page->data());
    }
    const Page* expected = nullptr;
    if (upperPages[index].compare_exchange_strong(expected, page.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
        return *page.release();
    }
    return *expected;
}

const Page& upperPage(unsigned index) {
    const Page* page = upperPages[index].load(std::memory_order_acquire);
    return page != nullptr ? *page : makeUpperPage(index);
}

} // namespace

const std::u32string& nonAsciiFoldingOnto(char32_t c) {
    static const auto preimages = [] {
        // The blocks of the CJK ideographs, the Hangul syllables, the surrogates and the
        // private use area have no case in Unicode, so no platform's mapping takes one
        // of them to ASCII: their 159 pages of the 256 are not asked.
        const auto caseless = [](unsigned index) {
            return (index >= 0x4E && index <= 0x9F) || (index >= 0xAC && index <= 0xF8);
        };
        std::array<std::u32string, 0x80> out;
        for (unsigned index = 0; index < 0x10000 / PageSize; ++index) {
            if (caseless(index)) {
                continue;
            }
            const Page& page = upperPage(index);
            for (unsigned i = index == 0 ? 0x80 : 0; i < PageSize; ++i) {
                if (page[i] < 0x80) {
                    out[page[i]].push_back(static_cast<char32_t>((index << PageBits) + i));
                }
            }
        }
        return out;
    }();
    static const std::u32string none;
    return c < 0x80 ? preimages[c] : none;
}

char32_t foldCase(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    if (c < 0x10000) {
        return upperPage(c >> PageBits)[c & (PageSize - 1)];
    }
    // Windows upper-cases UTF-16 code units one at a time, and a surrogate has no upper
    // case: letters outside the Basic Multilingual Plane stay as they are.
    return c;
}

namespace {

std::uint64_t load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The low bytes of four little-endian 16-bit units, in the low four bytes.
std::uint64_t pack4(std::uint64_t units) {
    units = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
    return (units | (units >> 16)) & 0x00000000FFFFFFFFull;
}

// Each packs a block of little-endian 16-bit units at `p` into `w`, one byte a unit,
// when every unit of it is below 0x80; false, and nothing written, when one is not.
bool packAscii8(const unsigned char* p, char* w) {
    const std::uint64_t a = load64(p), b = load64(p + 8);
    if (((a | b) & 0xFF80FF80FF80FF80ull) != 0) {
        return false;
    }
    const std::uint64_t packed = pack4(a) | (pack4(b) << 32);
    std::memcpy(w, &packed, sizeof packed);
    return true;
}
bool packAscii4(const unsigned char* p, char* w) {
    const std::uint64_t a = load64(p);
    if ((a & 0xFF80FF80FF80FF80ull) != 0) {
        return false;
    }
    const auto packed = static_cast<std::uint32_t>(pack4(a));
    std::memcpy(w, &packed, sizeof packed);
    return true;
}
#if defined(__SSE2__)
// Sixteen units at once where the processor has SSE2 (every x86-64): their low bytes,
// packed by saturation.
bool packAscii16(const unsigned char* p, char* w) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-0x80));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, b));
    return true;
}
#endif

// Packs the units [i, end) of `p` into `w` (one byte each) while they are ASCII, and
// returns where it stopped; `w` moves on past what it wrote. The last units go in one
// block that overlaps the ones written before it, so only a chunk whose units are ASCII
// from `i` on is finished that way; any other stops at the first block that is not.
std::size_t packAscii(const unsigned char* p, std::size_t i, std::size_t end, char*& w) {
    if constexpr (std::endian::native != std::endian::little) {
        return i; // the word-wise blocks read units in little-endian order
    }
    const std::size_t start = i;
    const std::size_t n = end - start;
    char* const out = w;
    const auto at = [&](std::size_t unit) { return out + (unit - start); };
#if defined(__SSE2__)
    constexpr std::size_t Block = 16;
    constexpr auto packBlock = &packAscii16;
#else
    constexpr std::size_t Block = 8;
    constexpr auto packBlock = &packAscii8;
#endif
    if (n >= Block) {
        while (i + Block <= end && packBlock(p + 2 * i, at(i))) {
            i += Block;
        }
        if (i < end && i + Block > end && packBlock(p + 2 * (end - Block), at(end - Block))) {
            i = end;
        }
    } else if (n >= 8) {
        if (packAscii8(p + 2 * i, out) && packAscii8(p + 2 * (end - 8), at(end - 8))) {
            i = end;
        }
    } else if (n >= 4) {
        if (packAscii4(p + 2 * i, out) && packAscii4(p + 2 * (end - 4), at(end - 4))) {
            i = end;
        }
    }
    w = at(i);
    return i;
}

} // namespace

void appendUtf16le(std::string& out, std::string_view bytes) {
    // Names and strings are converted per item of a walk, most of them ASCII: converted
    // a chunk at a time into a buffer on the stack (four ASCII units at a time where
    // they come so), each chunk appended whole.
    const std::size_t units = bytes.size() / 2;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    constexpr std::size_t Chunk = 512;
    char buffer[Chunk * 3 + 4];
    std::size_t i = 0;
    while (i < units) {
        const std::size_t end = std::min(units, i + Chunk);
        char* w = buffer;
        auto put = [&w](unsigned value) { *w++ = static_cast<char>(value); };
        // A chunk in ASCII from its start, the common case, is packed at once, its last
        // units in a block that overlaps the ones before rather than one by one.
        i = packAscii(p, i, end, w);
        while (i < end) {
            // After a unit past ASCII, runs of ASCII units are packed a block at a time.
#if defined(__SSE2__)
            if (i + 16 <= end && packAscii16(p + 2 * i, w)) {
                w += 16;
                i += 16;
                continue;
            }
#endif
            if constexpr (std::endian::native == std::endian::little) {
                if (i + 8 <= end && packAscii8(p + 2 * i, w)) {
                    w += 8;
                    i += 8;
                    continue;
                }
            }
            char32_t u = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
            ++i;
            if (u < 0x80) {
                put(u);
                continue;
            }
            if (u < 0x800) {
                put(0xC0 | (u >> 6));
                put(0x80 | (u & 0x3F));
                continue;
            }
            if (u >= 0xD800 && u <= 0xDFFF) {
                // A pair may span the chunk's end: its low half is read from `bytes`.
                const char32_t low =
                    i < units ? static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8)) : 0;
                if (u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                    const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    put(0xF0 | (c >> 18));
                    put(0x80 | ((c >> 12) & 0x3F));
                    put(0x80 | ((c >> 6) & 0x3F));
                    put(0x80 | (c & 0x3F));
                    ++i;
                    continue;
                }
                // A lone surrogate: kept as its own three bytes (WTF-8), so names that
                // differ only in one stay distinct.
            }
            put(0xE0 | (u >> 12));
            put(0x80 | ((u >> 6) & 0x3F));
            put(0x80 | (u & 0x3F));
        }
        out.append(buffer, static_cast<std::size_t>(w - buffer));
    }
}

void appendLatin1(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (isAscii(bytes)) {
        out.append(bytes); // the common case of a whole name in ASCII: one copy
        return;
    }
    // Runs of ASCII are appended as they stand.
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j + 8 <= n && (load64(p + j) & 0x8080808080808080ull) == 0) {
            j += 8;
        }
        while (j < n && p[j] < 0x80) {
            ++j;
        }
        out.append(bytes.data() + i, j - i);
        if (j == n) {
            break;
        }
        out.push_back(static_cast<char>(0xC0 | (p[j] >> 6)));
        out.push_back(static_cast<char>(0x80 | (p[j] & 0x3F)));
        i = j + 1;
    }
}

std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    appendUtf16le(out, bytes);
    return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = decodeUtf8(utf8, pos);
        appendUtf16(out, c >= InvalidByteBase ? char32_t{0xFFFD} : c);
    }
    return out;
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

std::string cp1252ToUtf8(std::string_view bytes) {
    // 0x80..0x9F differ from Latin-1; undefined positions map to themselves.
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b < 0xA0) {
            appendUtf8(out, high[b - 0x80]);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const char32_t c = decodeUtf8(text, pos);
        if (c >= InvalidByteBase || isSurrogate(c)) {
            return false;
        }
    }
    return true;
}

void appendUtf16leData(std::string& out, std::string_view bytes) {
    appendUtf16le(out, bytes);
    if (bytes.size() % 2 != 0) {
        appendUtf8(out, OddByteBase + static_cast<unsigned char>(bytes.back()));
    }
}

void appendStoredUtf16le(std::string& out, std::string_view utf8) {
    const auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = decodeUtf8(utf8, pos);
        if (isOddByte(c)) {
            out.push_back(static_cast<char>(c - OddByteBase));
        } else if (c >= InvalidByteBase) {
            unit(0xFFFD);
        } else if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
}

bool endsInOddByte(std::string_view utf8) {
    if (utf8.size() < 4) {
        return false;
    }
    std::size_t pos = utf8.size() - 4;
    return isOddByte(decodeUtf8(utf8, pos));
}

std::size_t storedUtf16leSize(std::string_view utf8) {
    // Two bytes a unit, as utf16Length counts them, and one for an odd last byte.
    if (endsInOddByte(utf8)) {
        return 2 * utf16Length(utf8.substr(0, utf8.size() - 4)) + 1;
    }
    return 2 * utf16Length(utf8);
}

} // namespace tolmark::registry
