#include "RegFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolmark::registry {

namespace {

constexpr std::string_view Regedit5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view Regedit4Header = "REGEDIT4";
constexpr std::string_view Wine2Header = "WINE REGISTRY Version 2";
constexpr std::string_view WineRelativePrefix = ";; All keys relative to ";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) {
        ++b;
    }
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Parses 1 to `maxDigits` hex digits at `pos`, advancing past them.
std::optional<std::uint32_t> parseHexNumber(std::string_view s, std::size_t& pos,
                                            std::size_t maxDigits) {
    std::uint32_t v = 0;
    std::size_t digits = 0;
    while (pos < s.size() && hexDigit(s[pos]) >= 0) {
        if (++digits > maxDigits) {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<std::uint32_t>(hexDigit(s[pos]));
        ++pos;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return v;
}

// What may follow a value or key on its line: blanks and a comment.
bool onlyCommentFollows(std::string_view rest) {
    if (rest.empty()) {
        return true;
    }
    rest = trim(rest);
    return rest.empty() || rest.front() == ';';
}

// The first position from `i` that holds `a` or `b`; s.size() when there is none.
// Sixteen bytes at a time where the processor compares them at once, else eight: the
// lowest flagged byte of a word is always a true match (a false flag can only follow
// one).
std::size_t firstOfTwo(std::string_view s, std::size_t i, char a, char b) {
#if defined(__SSE2__)
    const __m128i av = _mm_set1_epi8(a), bv = _mm_set1_epi8(b);
    while (s.size() - i >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const int found =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, av), _mm_cmpeq_epi8(chunk, bv)));
        if (found) {
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
        }
        i += 16;
    }
#endif
    constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
    const std::uint64_t as = Ones * static_cast<unsigned char>(a);
    const std::uint64_t bs = Ones * static_cast<unsigned char>(b);
    while (s.size() - i >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + i, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        const std::uint64_t x = word ^ as, y = word ^ bs;
        const std::uint64_t found = (((x - Ones) & ~x) | ((y - Ones) & ~y)) & Highs;
        if (found) {
            return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
        i += 8;
    }
    while (i < s.size() && s[i] != a && s[i] != b) {
        ++i;
    }
    return i;
}

// Splits the text into lines (LF, CRLF or a lone CR, which regedit takes for a line
// end too, so no name or string can carry one), numbered from 1. The CR of a CRLF,
// and a CR that ends the text, stay on the line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool next(std::string_view& line) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        const std::size_t size = m_text.size();
        std::size_t stop = firstOfTwo(m_text, m_pos, '\n', '\r');
        std::size_t after = stop + 1;
        if (stop == size) {
            after = size;
        } else if (m_text[stop] == '\r' && (stop + 1 == size || m_text[stop + 1] == '\n')) {
            ++stop;
            after = std::min(size, stop + 1);
        }
        line = m_text.substr(m_pos, stop - m_pos);
        m_pos = after;
        ++m_number;
        return true;
    }

    // The next line, without consuming it.
    bool peek(std::string_view& line) const {
        LineReader copy = *this;
        return copy.next(line);
    }

    std::size_t number() const { return m_number; }
    // Where the next line starts.
    std::size_t position() const { return m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_number = 0;
};

// Appends a UTF-16 code unit from an escape, pairing surrogates.
class UnitSink {
public:
    explicit UnitSink(std::string& out) : m_out(out) {}
    ~UnitSink() { flush(); }
    UnitSink(const UnitSink&) = delete;
    UnitSink& operator=(const UnitSink&) = delete;

    void unit(std::uint32_t u) {
        if (u >= 0xDC00 && u <= 0xDFFF && m_high) {
            appendUtf8(m_out, 0x10000 + ((m_high - 0xD800) << 10) + (u - 0xDC00));
            m_high = 0;
            return;
        }
        flush();
        if (u >= 0xD800 && u <= 0xDBFF) {
            m_high = u;
        } else {
            appendUtf8(m_out, u); // a lone low surrogate kept as it is
        }
    }
    void flush() {
        if (m_high) {
            appendUtf8(m_out, m_high); // a lone high surrogate kept as it is
            m_high = 0;
        }
    }

private:
    std::string& m_out;
    std::uint32_t m_high = 0;
};

// Wine's C escapes: the control character a letter stands for; 0 for none.
char controlOfEscape(char letter) {
    constexpr std::string_view letters = "abefnrtv";
    constexpr std::string_view controls = "\a\b\x1b\f\n\r\t\v";
    const std::size_t i = letters.find(letter);
    return i == std::string_view::npos ? '\0' : controls[i];
}

// The end of the run from `i` that holds neither a backslash nor `terminator`.
std::size_t plainRun(std::string_view s, std::size_t i, char terminator) {
    return firstOfTwo(s, i, '\\', terminator);
}

// Reads escaped text from `s` at `pos` up to the unescaped `terminator`, appending
// the unescaped text to `out`; on success `pos` is just past the terminator.
//
// regedit escapes only \\ and \"; any other backslash is kept as it stands, so a
// hand-written "C:\temp" stays a path. Wine's own files use C escapes, \xNNNN code units and octal;
// any other escaped character stands for itself (\[ \] \" \\).
bool readEscaped(std::string_view s, std::size_t& pos, char terminator, bool wineEscapes,
                 std::string& out) {
    std::size_t i = plainRun(s, pos, terminator);
    if (i < s.size() && s[i] == terminator) {
        // Most texts hold no backslash: one copy.
        out.append(s.data() + pos, i - pos);
        pos = i + 1;
        return true;
    }
    UnitSink sink(out);
    i = pos;
    while (i < s.size()) {
        const std::size_t run = plainRun(s, i, terminator);
        if (run > i) {
            sink.flush();
            out.append(s.data() + i, run - i);
        }
        i = run;
        if (i >= s.size()) {
            break;
        }
        if (s[i] == terminator) {
            pos = i + 1;
            return true;
        }
        // A backslash.
        if (i + 1 >= s.size()) {
            sink.flush();
            out.push_back('\\');
            ++i;
            break;
        }
        const char c = s[i + 1];
        i += 2;
        if (!wineEscapes) {
            sink.flush();
            if (c != '\\' && c != '"') {
                out.push_back('\\');
            }
            out.push_back(c);
            continue;
        }
        if (const char control = controlOfEscape(c)) {
            sink.unit(static_cast<unsigned char>(control));
            continue;
        }
        switch (c) {
        case 'x': {
            std::uint32_t v = 0;
            std::size_t digits = 0;
            while (digits < 4 && i < s.size() && hexDigit(s[i]) >= 0) {
                v = (v << 4) | static_cast<std::uint32_t>(hexDigit(s[i]));
                ++i;
                ++digits;
            }
            sink.unit(digits ? v : 'x');
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                std::uint32_t v = static_cast<std::uint32_t>(c - '0');
                for (int digits = 1; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7';
                     ++digits) {
                    v = (v << 3) | static_cast<std::uint32_t>(s[i] - '0');
                    ++i;
                }
                sink.unit(v);
            } else {
                sink.flush();
                out.push_back(c);
            }
            break;
        }
    }
    pos = i;
    return false;
}

// Comma-separated hex bytes ("01,ff, 2a"); a trailing comma and a comment are allowed.
bool parseHexBytes(std::string_view s, std::string& out) {
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && isBlank(s[i])) {
            ++i;
        }
        if (i >= s.size() || s[i] == ';') {
            return true;
        }
        const int hi = hexDigit(s[i]);
        if (hi < 0) {
            return false;
        }
        int byte = hi;
        ++i;
        if (i < s.size() && hexDigit(s[i]) >= 0) {
            byte = (byte << 4) | hexDigit(s[i]);
            ++i;
        }
        out.push_back(static_cast<char>(byte));
        while (i < s.size() && isBlank(s[i])) {
            ++i;
        }
        if (i >= s.size() || s[i] == ';') {
            return true;
        }
        if (s[i] != ',') {
            return false;
        }
        ++i;
    }
}

std::string utf8ToUtf16le(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// Told the offset before which a text will not be read again, every PassedStep bytes.
using Passed = std::function<void(std::size_t)>;
constexpr std::size_t PassedStep = std::size_t{16} << 20;

// The 1-based line of the first byte that is not valid UTF-8; 0 when all are. Runs of
// ASCII are passed over 32 bytes at a time; lines are counted only on a find.
std::size_t firstInvalidUtf8Line(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint64_t words[4];
        if (text.size() - pos >= sizeof words) {
            std::memcpy(words, text.data() + pos, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
                pos += sizeof words;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t at = pos;
        if (decodeUtf8(text, pos) >= InvalidByteBase) {
            return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
        }
    }
    return 0;
}

// Sets values on the key being filled. MemoryRegistry::setValue finds a name by a
// linear case-insensitive scan, so a key of n values would cost n² comparisons; from a
// handful of values on, the key's names are looked up in a hash index instead: an open
// table of value positions, hashed by the names' case-folded characters (ASCII names
// without folding a copy).
class ValueSetter {
public:
    void set(MemoryRegistry::Key& key, std::string_view name, std::uint32_t type,
             std::string_view data) {
        if (&key != m_key) {
            start(key);
        }
        if (m_slots.empty() && key.values.size() < IndexFrom) {
            MemoryRegistry::setValue(key, name, type, data);
            return;
        }
        if (m_slots.empty()) {
            // Sized for as many values as the key before had, so that a file of keys
            // alike rebuilds no table.
            m_slots.assign(std::max<std::size_t>(64, std::bit_ceil(2 * m_expected + 2)), {});
            m_count = 0;
            for (std::size_t i = 0; i < key.values.size(); ++i) {
                insert(hashOf(key.values[i].name()), static_cast<std::uint32_t>(i + 1));
            }
        }
        const std::uint32_t hash = hashOf(name);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask; m_slots[i].second != 0; i = (i + 1) & mask) {
            const auto [known, position] = m_slots[i];
            if (known == hash && MemoryRegistry::sameName(key.values[position - 1].name(), name)) {
                MemoryRegistry::replaceValue(key, position - 1, type, data);
                return;
            }
        }
        MemoryRegistry::addValue(key, name, type, data);
        insert(hash, static_cast<std::uint32_t>(key.values.size()));
    }

    void erase(MemoryRegistry::Key& key, std::string_view name) {
        if (MemoryRegistry::deleteValue(key, name) && &key == m_key) {
            forget();
        }
    }

    // Called when keys are deleted: a new key may reuse the address of the indexed one.
    void forget() {
        m_key = nullptr;
        m_slots.clear();
    }

private:
    // Values now go to `key`: a new key of a file whose keys hold alike numbers of
    // values gets room for as many as the one before it got.
    void start(MemoryRegistry::Key& key) {
        if (m_key) {
            m_expected = std::min(m_key->values.size(), MaxExpected);
        }
        m_key = &key;
        m_slots.clear();
        if (key.values.empty() && m_expected > 1) {
            key.values.reserve(m_expected);
        }
    }

    // Names that are one name case-insensitively hash alike: an ASCII name by its
    // upper-cased bytes, eight at a time, and any other by its case-folded code units,
    // as bytes when they are all ASCII (so "\u017F" meets "s").
    static std::uint32_t hashOf(std::string_view name) {
        const std::optional<std::uint32_t> ascii = hashOfAscii(name);
        return ascii ? *ascii : hashOfFolded(caseFoldKey(name));
    }

    static std::uint32_t hashOfFolded(const std::u16string& folded) {
        std::string bytes;
        bytes.reserve(folded.size());
        for (const char16_t unit : folded) {
            if (unit >= 0x80) {
                std::uint64_t hash = 0xcbf29ce484222325ull;
                for (const char16_t u : folded) {
                    hash = (hash ^ u) * 0x100000001b3ull;
                }
                return static_cast<std::uint32_t>(hash ^ (hash >> 32));
            }
            bytes.push_back(static_cast<char>(unit));
        }
        return *hashOfAscii(bytes);
    }

    // Empty when the name is not all ASCII.
    static std::optional<std::uint32_t> hashOfAscii(std::string_view name) {
        constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
        std::uint64_t hash = 0xcbf29ce484222325ull ^ name.size();
        for (std::size_t i = 0; i < name.size(); i += 8) {
            std::uint64_t word = 0;
            if (name.size() - i >= 8) {
                std::memcpy(&word, name.data() + i, 8);
            } else {
                std::memcpy(&word, name.data() + i, name.size() - i);
            }
            if (word & Highs) {
                return std::nullopt;
            }
            // Bytes from 'a' to 'z' lose their 0x20.
            const std::uint64_t fromA = (word + Ones * (0x80 - 'a')) & Highs;
            const std::uint64_t pastZ = (word + Ones * (0x80 - 'z' - 1)) & Highs;
            word ^= (fromA & ~pastZ) >> 2;
            hash = std::rotl((hash ^ word) * 0x9E3779B97F4A7C15ull, 31);
        }
        // Every bit of the name reaches the low bits that pick a slot.
        hash ^= hash >> 33;
        hash *= 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 33;
        hash *= 0xC4CEB9FE1A85EC53ull;
        hash ^= hash >> 33;
        return static_cast<std::uint32_t>(hash);
    }

    // Enters the value at `position` - 1 whose name hashes to `hash`.
    void insert(std::uint32_t hash, std::uint32_t position) {
        if (2 * (m_count + 1) > m_slots.size()) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> old(2 * m_slots.size());
            old.swap(m_slots);
            m_count = 0;
            for (const auto& slot : old) {
                if (slot.second != 0) {
                    insert(slot.first, slot.second);
                }
            }
        }
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        while (m_slots[i].second != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = {hash, position};
        ++m_count;
    }

    static constexpr std::size_t IndexFrom = 4;
    // The most values a key's list is given room for before they come.
    static constexpr std::size_t MaxExpected = 1024;
    MemoryRegistry::Key* m_key = nullptr;
    std::size_t m_expected = 0; // values of the key filled before m_key
    // A name's hash and its value's position + 1 (0 in a free slot).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_slots;
    std::size_t m_count = 0;
};

// Creates key paths below a base, starting from the longest leading part shared with
// the previous path: files list keys depth-first, so most of a path was just walked.
class KeyPathCache {
public:
    MemoryRegistry::Key& create(MemoryRegistry::Key& base, std::string_view path) {
        if (&base != m_base) {
            forget();
            m_base = &base;
        }
        MemoryRegistry::Key* key = &base;
        std::size_t depth = 0;
        bool shared = true;
        while (!path.empty()) {
            const std::size_t cut = path.find('\\');
            const std::string_view name = path.substr(0, cut);
            path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
            if (shared && depth < m_depth && m_chain[depth].name == name) {
                key = m_chain[depth++].key;
                continue;
            }
            shared = false;
            key = &MemoryRegistry::createSubkey(*key, name);
            if (depth == m_chain.size()) {
                m_chain.emplace_back();
            }
            m_chain[depth].name.assign(name); // keeps its capacity from earlier paths
            m_chain[depth++].key = key;
        }
        m_depth = depth;
        return *key;
    }

    // Called when keys are deleted.
    void forget() {
        m_base = nullptr;
        m_depth = 0;
    }

private:
    struct Step {
        std::string name;
        MemoryRegistry::Key* key = nullptr;
    };
    MemoryRegistry::Key* m_base = nullptr;
    std::vector<Step> m_chain;
    std::size_t m_depth = 0; // steps of m_chain that belong to the previous path
};

class RegParser {
public:
    RegParser(std::string_view fileName, MemoryRegistry& registry, MemoryRegistry::Key* mountAt,
              RegLoadReport& report, const Passed& passed)
        : m_fileName(fileName), m_registry(registry), m_mount(mountAt), m_report(report),
          m_passed(passed) {}

    void run(std::string_view text);

private:
    void warn(std::size_t line, std::string_view what);
    void handleComment(std::string_view line);
    void handleKeyLine(std::string_view line);
    void handleRegeditKey(std::string_view line);
    void handleWineKey(std::string_view line);
    void handleWineOption(std::string_view line);
    void handleValueLine(std::string_view line);
    bool parseData(std::string_view data, std::uint32_t& type, std::string& out);
    std::string_view joinContinuation(std::string_view first);
    MemoryRegistry::Key* wineBase();
    bool checkPath(std::string_view path);

    std::string_view m_fileName;
    MemoryRegistry& m_registry;
    MemoryRegistry::Key* m_mount;
    RegLoadReport& m_report;
    const Passed& m_passed;
    LineReader m_lines{{}};
    bool m_wine = false;

    MemoryRegistry::Key* m_key = nullptr;
    // Values after a key line that was already reported (or deleted) are dropped quietly.
    bool m_keyReported = false;
    bool m_wineBaseResolved = false;
    MemoryRegistry::Key* m_wineBase = nullptr;
    ValueSetter m_values;
    KeyPathCache m_paths;

    // Reused buffers, so a line costs no allocation beyond what it stores.
    std::string m_path;
    std::string m_name;
    std::string m_data;
    std::string m_joined;
};

void RegParser::warn(std::size_t line, std::string_view what) {
    std::string message(m_fileName);
    message += ':';
    message += std::to_string(line);
    message += ": ";
    message += what;
    m_report.notices.push_back(
        {Notice::Kind::Warning, std::string(m_fileName), std::move(message)});
}

void RegParser::run(std::string_view text) {
    m_wine = m_report.format == RegFormat::Wine2;
    m_lines = LineReader(text);
    std::string_view line;
    m_lines.next(line); // the header
    std::size_t told = 0;
    while (m_lines.next(line)) {
        if (m_lines.position() - told >= PassedStep) {
            // Names and data are copies: the lines before this one are done with.
            told = m_lines.position() - (line.size() + 1);
            m_passed(told);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        switch (line.front()) {
        case ';':
            handleComment(line);
            break;
        case '[':
            handleKeyLine(line);
            break;
        case '"':
        case '@':
            handleValueLine(line);
            break;
        case '#':
            // Of Wine's key options (#time, #class, #link) and #arch only the key's
            // last-write time is kept.
            if (m_wine) {
                handleWineOption(line);
                break;
            }
            [[fallthrough]];
        default:
            warn(m_lines.number(), "unexpected text");
            break;
        }
    }
}

void RegParser::handleComment(std::string_view line) {
    if (!m_wine || m_wineBaseResolved || !line.starts_with(WineRelativePrefix)) {
        return;
    }
    std::string relative;
    std::size_t pos = 0;
    const std::string_view escaped = trim(line.substr(WineRelativePrefix.size()));
    readEscaped(escaped, pos, '\0', true, relative);
    // Newer Wine writes "REGISTRY\Machine", older "\Machine".
    if (startsWithAsciiNoCase(relative, "REGISTRY\\")) {
        relative.erase(0, 8);
    }
    m_report.wineRelativeTo = relative;
}

bool RegParser::checkPath(std::string_view path) {
    if (path.ends_with('\\')) {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return true;
    }
    if (path.front() == '\\' || path.find("\\\\") != std::string_view::npos ||
        path.ends_with('\\')) {
        warn(m_lines.number(), "empty key name in path");
        return false;
    }
    // As deep as Windows allows: a deeper key could not be opened, and a walk would
    // print every one of its thousands of ancestors as a full path.
    if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) >= MaxKeyDepth) {
        warn(m_lines.number(), "key nested deeper than " + std::to_string(MaxKeyDepth) + " levels");
        return false;
    }
    return true;
}

void RegParser::handleKeyLine(std::string_view line) {
    m_key = nullptr;
    m_keyReported = true;
    if (m_wine) {
        handleWineKey(line);
    } else {
        handleRegeditKey(line);
    }
}

void RegParser::handleRegeditKey(std::string_view line) {
    // Key paths are not escaped, and a name may hold ']': the last one closes the path.
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) {
        warn(m_lines.number(), "key line without closing ']'");
        return;
    }
    if (!onlyCommentFollows(line.substr(close + 1))) {
        warn(m_lines.number(), "unexpected text after key");
        return;
    }
    // Blanks before the root name are dropped; the rest, trailing blanks too, is the path.
    std::string_view path = line.substr(1, close - 1);
    while (!path.empty() && isBlank(path.front())) {
        path.remove_prefix(1);
    }
    const bool deleting = path.starts_with('-');
    if (deleting) {
        path.remove_prefix(1);
    }
    const std::size_t cut = path.find('\\');
    const std::string_view rootName = path.substr(0, cut);
    std::string_view rest =
        cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    const PredefinedRoot* root = findRoot(rootName);
    if (!root) {
        warn(m_lines.number(), "unknown root key \"" + std::string(rootName) + "\"");
        return;
    }
    if (!checkPath(rest)) {
        return;
    }
    if (rest.ends_with('\\')) {
        rest.remove_suffix(1);
    }
    if (deleting) {
        if (rest.empty()) {
            warn(m_lines.number(), "cannot delete a root key");
            return;
        }
        MemoryRegistry::Key* base = m_mount ? m_mount : m_registry.root(root->handle);
        const std::size_t last = rest.rfind('\\');
        MemoryRegistry::Key* parent =
            !base ? nullptr
                  : (last == std::string_view::npos
                         ? base
                         : MemoryRegistry::findPath(*base, rest.substr(0, last)));
        if (parent && MemoryRegistry::deleteSubkey(*parent, rest.substr(last + 1))) {
            m_values.forget();
            m_paths.forget();
        }
        return;
    }
    MemoryRegistry::Key& base = m_mount ? *m_mount : m_registry.ensureRoot(root->handle);
    m_key = &m_paths.create(base, rest);
    m_keyReported = false;
}

MemoryRegistry::Key* RegParser::wineBase() {
    if (m_wineBaseResolved) {
        return m_wineBase;
    }
    m_wineBaseResolved = true;
    if (m_mount) {
        return m_wineBase = m_mount;
    }
    std::string_view relative = m_report.wineRelativeTo;
    if (relative.empty()) {
        warn(m_lines.number(),
             "no \"All keys relative to\" line; keys go under HKEY_LOCAL_MACHINE");
        return m_wineBase = m_registry.root(HKEY_LOCAL_MACHINE);
    }
    while (relative.starts_with('\\')) {
        relative.remove_prefix(1);
    }
    auto first = [&relative] {
        const std::size_t cut = relative.find('\\');
        const std::string_view part = relative.substr(0, cut);
        relative = cut == std::string_view::npos ? std::string_view{} : relative.substr(cut + 1);
        return part;
    };
    const std::string_view top = first();
    if (equalsAsciiNoCase(top, "Machine")) {
        m_wineBase = &MemoryRegistry::createPath(*m_registry.root(HKEY_LOCAL_MACHINE), relative);
    } else if (equalsAsciiNoCase(top, "User")) {
        if (relative.empty() || startsWithAsciiNoCase(relative, ".Default")) {
            m_wineBase = &MemoryRegistry::createPath(*m_registry.root(HKEY_USERS), relative);
        } else {
            first(); // the user's SID: that user is HKEY_CURRENT_USER
            m_wineBase = &MemoryRegistry::createPath(*m_registry.root(HKEY_CURRENT_USER), relative);
        }
    } else {
        warn(m_lines.number(),
             "keys relative to unknown root \"" + m_report.wineRelativeTo + "\" are skipped");
    }
    return m_wineBase;
}

void RegParser::handleWineKey(std::string_view line) {
    m_path.clear();
    std::size_t pos = 1;
    if (!readEscaped(line, pos, ']', true, m_path)) {
        warn(m_lines.number(), "key line without closing ']'");
        return;
    }
    // What follows is the modification time in seconds since 1970; Wine itself ignores
    // anything else there.
    std::uint64_t seconds = 0;
    std::string_view rest = trim(line.substr(pos));
    const bool timed =
        !rest.empty() && rest.size() <= 12 &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (char c : timed ? rest : std::string_view{}) {
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!checkPath(m_path)) {
        return;
    }
    MemoryRegistry::Key* base = wineBase();
    if (!base) {
        return;
    }
    std::string_view path = m_path;
    if (path.ends_with('\\')) {
        path.remove_suffix(1);
    }
    m_key = &m_paths.create(*base, path);
    m_keyReported = false;
    if (timed) {
        constexpr std::uint64_t FiletimeOf1970 = 116444736000000000ull;
        m_key->lastWriteTime = FiletimeOf1970 + seconds * 10000000ull;
    }
}

void RegParser::handleWineOption(std::string_view line) {
    // "#time=" and the key's last-write time as a FILETIME in hexadecimal.
    constexpr std::string_view Time = "#time=";
    if (!m_key || !line.starts_with(Time) || line.size() > Time.size() + 16) {
        return;
    }
    std::uint64_t time = 0;
    for (char c : line.substr(Time.size())) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return;
        }
        time = time * 16 + static_cast<std::uint64_t>(digit);
    }
    m_key->lastWriteTime = time;
}

// A hex value may go on over lines ending in a backslash; the next line is indented
// hex. Joins them into m_joined.
std::string_view RegParser::joinContinuation(std::string_view first) {
    if (!first.ends_with('\\')) {
        return first;
    }
    m_joined.assign(first.substr(0, first.size() - 1));
    std::string_view next;
    while (m_lines.peek(next)) {
        next = trim(next);
        // Anything but hex bytes starts a line of its own, even after a stray backslash.
        if (next.empty() || (hexDigit(next.front()) < 0 && next.front() != ',')) {
            break;
        }
        m_lines.next(next);
        next = trim(next);
        const bool more = next.ends_with('\\');
        m_joined.append(next.substr(0, next.size() - (more ? 1 : 0)));
        if (!more) {
            break;
        }
    }
    return m_joined;
}

void RegParser::handleValueLine(std::string_view line) {
    const std::size_t lineNumber = m_lines.number();
    m_name.clear();
    std::size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else {
        pos = 1;
        if (!readEscaped(line, pos, '"', m_wine, m_name)) {
            warn(lineNumber, "value name without closing quote");
            return;
        }
    }
    while (pos < line.size() && isBlank(line[pos])) {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != '=') {
        warn(lineNumber, "missing '=' after value name");
        return;
    }
    ++pos;
    std::string_view data = trim(line.substr(pos));
    if (startsWithAsciiNoCase(data, "hex")) {
        data = joinContinuation(data);
    }
    if (!m_key) {
        if (!m_keyReported) {
            warn(lineNumber, "value outside a key");
        }
        return;
    }
    if (data == "-") {
        m_values.erase(*m_key, m_name);
        return;
    }
    std::uint32_t type = REG_SZ;
    m_data.clear();
    if (!parseData(data, type, m_data)) {
        warn(lineNumber, "bad value data for \"" + m_name + "\"");
        return;
    }
    m_values.set(*m_key, m_name, type, m_data);
}

bool RegParser::parseData(std::string_view data, std::uint32_t& type, std::string& out) {
    std::size_t pos = 0;
    if (startsWithAsciiNoCase(data, "str(")) {
        pos = 4;
        const auto n = parseHexNumber(data, pos, 8);
        if (!n || pos + 1 >= data.size() || data[pos] != ')' || data[pos + 1] != ':') {
            return false;
        }
        type = *n;
        data.remove_prefix(pos + 2);
        if (!data.starts_with('"')) {
            return false;
        }
    }
    if (!data.empty() && data.front() == '"') {
        pos = 1;
        if (!readEscaped(data, pos, '"', m_wine, out) || !onlyCommentFollows(data.substr(pos))) {
            return false;
        }
        out.push_back('\0');
        if (!isStringType(type)) {
            out = utf8ToUtf16le(out);
        }
        return true;
    }
    if (startsWithAsciiNoCase(data, "dword:")) {
        pos = 6;
        const auto v = parseHexNumber(data, pos, 8);
        if (!v || !onlyCommentFollows(data.substr(pos))) {
            return false;
        }
        type = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>((*v >> (8 * i)) & 0xFF));
        }
        return true;
    }
    if (startsWithAsciiNoCase(data, "hex:")) {
        type = REG_BINARY;
        pos = 4;
    } else if (startsWithAsciiNoCase(data, "hex(")) {
        pos = 4;
        const auto n = parseHexNumber(data, pos, 8);
        if (!n || pos + 1 >= data.size() || data[pos] != ')' || data[pos + 1] != ':') {
            return false;
        }
        type = *n;
        pos += 2;
    } else {
        return false;
    }
    if (!parseHexBytes(data.substr(pos), out)) {
        return false;
    }
    if (isStringType(type)) {
        // Text as bytes: the ANSI code page in REGEDIT4, UTF-16LE otherwise.
        if (m_report.format == RegFormat::Regedit4) {
            out = cp1252ToUtf8(out);
        } else {
            std::string text;
            appendUtf16leData(text, out);
            out = std::move(text);
        }
    }
    return true;
}

RegFormat formatOfHeader(std::string_view text) {
    const std::size_t end = text.find('\n');
    const std::string_view header = trim(text.substr(0, end));
    if (header == Regedit5Header) {
        return RegFormat::Regedit5;
    }
    if (header == Regedit4Header) {
        return RegFormat::Regedit4;
    }
    if (header == Wine2Header) {
        return RegFormat::Wine2;
    }
    return RegFormat::Unknown;
}

} // namespace

bool loadRegText(std::string_view bytes, std::string_view fileName, MemoryRegistry& registry,
                 RegLoadReport& report, std::string* err, MemoryRegistry::Key* mountAt,
                 const std::function<void(std::size_t)>& passed) {
    report = {};
    std::string converted;
    std::string_view text = bytes;
    bool eightBit = true;
    if (bytes.starts_with("\xFF\xFE")) {
        converted = utf16leToUtf8(bytes.substr(2));
        text = converted;
        eightBit = false;
    } else if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
        // UTF-16LE that lost its byte-order mark.
        converted = utf16leToUtf8(bytes);
        text = converted;
        eightBit = false;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    report.format = formatOfHeader(text);
    if (report.format == RegFormat::Unknown) {
        return failure(err, std::string(fileName) + ": not a registry file (no known header)");
    }
    registry.beginSource(fileName);
    // Offsets in `text` told as offsets in `bytes`, while the text is the bytes' own.
    const Passed inBytes = [&](std::size_t offset) {
        if (passed && text.data() >= bytes.data() && text.data() < bytes.data() + bytes.size()) {
            passed(offset + static_cast<std::size_t>(text.data() - bytes.data()));
        }
    };
    if (eightBit && report.format == RegFormat::Regedit4) {
        converted = cp1252ToUtf8(text);
        text = converted;
    } else if (eightBit) {
        // Some tools write Windows-1252 text under a Unicode header; read it as such
        // rather than carry invalid UTF-8 into names.
        if (const std::size_t line = firstInvalidUtf8Line(text)) {
            report.notices.push_back({Notice::Kind::Warning, std::string(fileName),
                                      std::string(fileName) + ":" + std::to_string(line) +
                                          ": not valid UTF-8; the file is read as Windows-1252"});
            converted = cp1252ToUtf8(text);
            text = converted;
        }
    }
    RegParser parser(fileName, registry, mountAt, report, inBytes);
    parser.run(text);
    // Siblings the file listed out of order go in place once, now.
    if (mountAt) {
        MemoryRegistry::sortSubtree(*mountAt);
        MemoryRegistry::shrinkValues(*mountAt);
    } else {
        for (const PredefinedRoot& root : Roots) {
            if (MemoryRegistry::Key* key = registry.root(root.handle)) {
                MemoryRegistry::sortSubtree(*key);
                MemoryRegistry::shrinkValues(*key);
            }
        }
    }
    return true;
}

bool loadRegFile(const std::string& path, MemoryRegistry& registry, RegLoadReport& report,
                 std::string* err, MemoryRegistry::Key* mountAt) {
    report = {};
    auto failed = [&path, err](std::string_view what, int error) {
        return failure(err, path + ": " + std::string(what) + ": " + std::strerror(error));
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return failed("cannot open", errno);
    }
    std::string bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        // A directory answers a meaningless size; the read below reports it.
        if (size > 0 && size < (1L << 30)) {
            bytes.reserve(static_cast<std::size_t>(size));
        }
        std::rewind(file);
    }
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
    }
    const bool readFailed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (readFailed) {
        return failed("cannot read", error);
    }
    return loadRegText(bytes, path, registry, report, err, mountAt);
}

bool loadSampleRegistry(MemoryRegistry& registry, RegLoadReport& report, std::string* err) {
    return loadRegText(sampleRegistryText(), "sample.reg", registry, report, err);
}

} // namespace tolmark::registry
