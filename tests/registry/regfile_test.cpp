#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/RegFile.h"
#include "registry/Text.h"
#include "support/Notices.h"
#include "support/TestFolder.h"

using namespace tolmark::registry;
using namespace std::string_literals;

namespace {

constexpr const char* Regedit5 = "Windows Registry Editor Version 5.00\n";
constexpr const char* Regedit4 = "REGEDIT4\n";
constexpr const char* Wine2 = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n";

Handle rootHandle(std::string_view name) {
    const Handle handle = rootHandleByName(name);
    if (handle == NullHandle) {
        ADD_FAILURE() << "bad root in test: " << name;
        return HKEY_CURRENT_USER;
    }
    return handle;
}

// "HKEY_CURRENT_USER\A\B" → the key, or nullptr.
MemoryRegistry::Key* findKey(MemoryRegistry& reg, std::string_view path) {
    const std::size_t cut = path.find('\\');
    MemoryRegistry::Key* root = reg.root(rootHandle(path.substr(0, cut)));
    if (!root || cut == std::string_view::npos) {
        return root;
    }
    return MemoryRegistry::findPath(*root, path.substr(cut + 1));
}

const MemoryRegistry::Value* findValue(MemoryRegistry& reg, std::string_view path,
                                       std::string_view name) {
    MemoryRegistry::Key* key = findKey(reg, path);
    if (!key) {
        return nullptr;
    }
    for (const auto& value : key->values) {
        if (value.name() == name) {
            return &value;
        }
    }
    return nullptr;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string utf16leWithBom(std::string_view utf8) {
    std::string bytes = "\xFF\xFE";
    for (char16_t u : utf8ToUtf16(utf8)) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// What loading said: whether it loaded, why not, its warnings' lines and the rest it
// found.
struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    RegLoadReport report;
};

Outcome outcomeOf(bool ok, std::string error, RegLoadReport report) {
    std::vector<std::string> warnings =
        tolmark::testing::messagesOf(report.notices, Notice::Kind::Warning);
    EXPECT_EQ(warnings.size(), report.notices.size()) << "notices that are no warnings";
    return {ok, std::move(error), std::move(warnings), std::move(report)};
}

Outcome loadFile(const std::string& path, MemoryRegistry& reg) {
    RegLoadReport report;
    std::string error;
    const bool ok = loadRegFile(path, reg, report, &error);
    return outcomeOf(ok, std::move(error), std::move(report));
}

Outcome loadText(std::string_view text, std::string_view name, MemoryRegistry& reg,
                 MemoryRegistry::Key* at = nullptr) {
    RegLoadReport report;
    std::string error;
    const bool ok = loadRegText(text, name, reg, report, &error, at);
    return outcomeOf(ok, std::move(error), std::move(report));
}

struct Loaded : Outcome {
    MemoryRegistry reg;
};

std::unique_ptr<Loaded> load(std::string_view text,
                             MemoryRegistry::Key* (*mount)(MemoryRegistry&) = nullptr) {
    auto loaded = std::make_unique<Loaded>();
    MemoryRegistry::Key* at = mount ? mount(loaded->reg) : nullptr;
    static_cast<Outcome&>(*loaded) = loadText(text, "t.reg", loaded->reg, at);
    return loaded;
}

// Keys below a key, counted the way a subtree is listed: every descendant.
std::size_t countKeys(const MemoryRegistry::Key& key) {
    std::size_t n = 0;
    for (const auto& sub : key.subkeys) {
        n += 1 + countKeys(*sub);
    }
    return n;
}

struct ValueCase {
    const char* line;
    const char* name;
    std::uint32_t type;
    std::string data;
};

void checkValues(const char* header, const std::vector<ValueCase>& cases, const char* keyLine,
                 const char* keyPath) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto loaded = load(std::string(header) + keyLine + "\n" + c.line + "\n");
        ASSERT_TRUE(loaded->ok) << loaded->error;
        EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
        const MemoryRegistry::Value* value = findValue(loaded->reg, keyPath, c.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(hex(value->data()), hex(c.data));
    }
}

} // namespace

TEST(RegFileRegedit, ValueKindsAndTheirStoredBytes) {
    const std::vector<ValueCase> cases = {
        {R"("a"="abc")", "a", REG_SZ, "abc\0"s},
        {R"(@="default")", "", REG_SZ, "default\0"s},
        {R"(""="empty name is the default")", "", REG_SZ, "empty name is the default\0"s},
        {R"("e"="")", "e", REG_SZ, "\0"s},
        {R"("q\"uo\\te"="say \"hi\" to C:\\dir\\")", "q\"uo\\te", REG_SZ,
         "say \"hi\" to C:\\dir\\\0"s},
        {R"("keep"="C:\temp\x")", "keep", REG_SZ, "C:\\temp\\x\0"s},
        {R"("nl"="a\nb\0c")", "nl", REG_SZ, "a\\nb\\0c\0"s},
        {R"("u"="Привет 😀")", "u", REG_SZ, "Привет 😀\0"s},
        {R"(  "spaced"  =  "x"  )", "spaced", REG_SZ, "x\0"s},
        {R"("d"=dword:0000001f)", "d", REG_DWORD, "\x1f\0\0\0"s},
        {R"("d"=dword:FFFFFFFE)", "d", REG_DWORD, "\xfe\xff\xff\xff"s},
        {R"("d"=dword:1)", "d", REG_DWORD, "\x01\0\0\0"s},
        {R"("b"=hex:01,02,ff)", "b", REG_BINARY, "\x01\x02\xff"s},
        {R"("b"=hex:)", "b", REG_BINARY, ""},
        {R"("b"=hex: 0a , 0B,c ; comment)", "b", REG_BINARY, "\x0a\x0b\x0c"s},
        {R"("none"=hex(0):)", "none", REG_NONE, ""},
        {R"("x"=hex(2):25,00,41,00,25,00,00,00)", "x", REG_EXPAND_SZ, "%A%\0"s},
        {R"("x"=hex(2):41,00,42,00)", "x", REG_EXPAND_SZ, "AB"},
        {R"("m"=hex(7):61,00,00,00,62,00,00,00,00,00)", "m", REG_MULTI_SZ, "a\0b\0\0"s},
        {R"("s"=hex(1):e9,00,3d,d8,00,de)", "s", REG_SZ, "é😀"},
        {R"("short"=hex(4):1f)", "short", REG_DWORD, "\x1f"},
        {R"("q"=hex(b):01,00,00,00,00,00,00,80)", "q", REG_QWORD, "\x01\0\0\0\0\0\0\x80"s},
        {R"("be"=hex(5):12,34,56,78)", "be", REG_DWORD_BIG_ENDIAN, "\x12\x34\x56\x78"},
        {R"("link"=hex(6):5c,00)", "link", REG_LINK, "\x5c\0"s},
        {R"("dev"=hex(ffff0012):41,00,00,00)", "dev", 0xffff0012u, "A\0\0\0"s},
        {R"("cont"=hex:01,02,\
  03,04,\
  05)",
         "cont", REG_BINARY, "\x01\x02\x03\x04\x05"},
    };
    checkValues(Regedit5, cases, "[HKEY_CURRENT_USER\\K]", "HKEY_CURRENT_USER\\K");
}

TEST(RegFileRegedit4, TextIsWindows1252) {
    const std::vector<ValueCase> cases = {
        {"\"caf\xe9\"=\"\x80 and \x9f\"", "café", REG_SZ, "€ and Ÿ\0"s},
        {"\"x\"=hex(2):63,61,66,e9,00", "x", REG_EXPAND_SZ, "café\0"s},
        {"\"m\"=hex(7):61,00,80,00,00", "m", REG_MULTI_SZ, "a\0€\0\0"s},
        {"\"b\"=hex:e9,80", "b", REG_BINARY, "\xe9\x80"},
        {"\"d\"=dword:00000002", "d", REG_DWORD, "\x02\0\0\0"s},
    };
    checkValues(Regedit4, cases, "[HKEY_LOCAL_MACHINE\\Software\\Caf\xe9]",
                "HKEY_LOCAL_MACHINE\\Software\\Café");
}

TEST(RegFileWine, EscapesAndTypes) {
    const std::vector<ValueCase> cases = {
        {R"("a"="x\\y\"z")", "a", REG_SZ, "x\\y\"z\0"s},
        {R"("c"="\a\b\e\f\n\r\t\v")", "c", REG_SZ, "\a\b\x1b\f\n\r\t\v\0"s},
        {R"("z"="a\0b")", "z", REG_SZ, "a\0b\0"s},
        {R"("h"="\x41\x3b1\x00e9!")", "h", REG_SZ, "Aαé!\0"s},
        {R"("pair"="\xd83d\xde00")", "pair", REG_SZ, "😀\0"s},
        {R"("lone"="\xd800x\xdc00")", "lone", REG_SZ, "\xed\xa0\x80x\xed\xb0\x80\0"s},
        {R"("oct"="\101\60\0")", "oct", REG_SZ, "A0\0\0"s},
        {R"("other"="\q\[\]")", "other", REG_SZ, "q[]\0"s},
        {R"("\x4e\x61me"="1")", "Name", REG_SZ, "1\0"s},
        {R"("utf8"="Ωmega")", "utf8", REG_SZ, "Ωmega\0"s},
        {R"("e"=str(2):"%SystemRoot%\\system32")", "e", REG_EXPAND_SZ, "%SystemRoot%\\system32\0"s},
        {R"("m"=str(7):"a\0b\0")", "m", REG_MULTI_SZ, "a\0b\0\0"s},
        {R"("s4"=str(4):"A")", "s4", REG_DWORD, "A\0\0\0"s},
        {R"("h2"=hex(2):41,00,00,00)", "h2", REG_EXPAND_SZ, "A\0"s},
        {R"("dev"=hex(ffff0012):5c,00,5c,00,\
  2e,00,00,00)",
         "dev", 0xffff0012u, "\\\0\\\0.\0\0\0"s}, // not a string type: raw bytes
        {R"("q"=hex(b):ff,00,00,00,00,00,00,00)", "q", REG_QWORD, "\xff\0\0\0\0\0\0\0"s},
        {R"("d"=dword:00000010)", "d", REG_DWORD, "\x10\0\0\0"s},
        {R"(@="default")", "", REG_SZ, "default\0"s},
    };
    checkValues(Wine2, cases, "[Software\\\\Wine] 1700000000",
                "HKEY_LOCAL_MACHINE\\Software\\Wine");
}

TEST(RegFileWine, KeyLinesOptionsAndEscapedNames) {
    auto loaded = load(std::string(Wine2) + R"(
#arch=win64

[Software\\A\\B\x263a] 1700000000
#time=1d9a1b2c3d4e5f6
#class="Shell"
"v"="1"

[Software\\Br\[ack\]et] 1700000000
#link
"SymbolicLinkValue"=hex(6):5c,00

[Software\\Empty]
)");
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    EXPECT_EQ(loaded->report.format, RegFormat::Wine2);
    EXPECT_NE(findValue(loaded->reg, "HKEY_LOCAL_MACHINE\\Software\\A\\B☺", "v"), nullptr);
    EXPECT_NE(
        findValue(loaded->reg, "HKEY_LOCAL_MACHINE\\Software\\Br[ack]et", "SymbolicLinkValue"),
        nullptr);
    MemoryRegistry::Key* empty = findKey(loaded->reg, "HKEY_LOCAL_MACHINE\\Software\\Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->values.empty());

    // Last-write times: #time's FILETIME wins over the key line's seconds since 1970;
    // a key line without one leaves the time unknown.
    const struct {
        const char* key;
        std::uint64_t time;
    } times[] = {
        {"Software\\A\\B☺", 0x1d9a1b2c3d4e5f6ull},
        {"Software\\Br[ack]et", 116444736000000000ull + 1700000000ull * 10000000ull},
        {"Software\\Empty", 0},
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t.key);
        Handle key = NullHandle;
        ASSERT_EQ(loaded->reg.openKey(HKEY_LOCAL_MACHINE, t.key, KEY_READ, key), ERROR_SUCCESS);
        KeyInfo info;
        ASSERT_EQ(loaded->reg.queryKeyInfo(key, info), ERROR_SUCCESS);
        EXPECT_EQ(info.lastWriteTime, t.time);
        EXPECT_EQ(info.values, t.time == 0 ? 0u : 1u);
        loaded->reg.closeKey(key);
    }
}

TEST(RegFileWine, RelativeRootDecidesWhereKeysGo) {
    struct Case {
        const char* relativeLine;
        const char* relativeTo;
        const char* expectedKey; // where [Foo] lands; nullptr: nowhere
        bool warns;
    };
    const Case cases[] = {
        {";; All keys relative to \\\\Machine", "\\Machine", "HKEY_LOCAL_MACHINE\\Foo", false},
        {";; All keys relative to REGISTRY\\\\Machine", "\\Machine", "HKEY_LOCAL_MACHINE\\Foo",
         false},
        {";; All keys relative to \\\\User\\\\S-1-5-21-1-2-3-1000", "\\User\\S-1-5-21-1-2-3-1000",
         "HKEY_CURRENT_USER\\Foo", false},
        {";; All keys relative to REGISTRY\\\\User\\\\.Default", "\\User\\.Default",
         "HKEY_USERS\\.Default\\Foo", false},
        {";; All keys relative to \\\\User", "\\User", "HKEY_USERS\\Foo", false},
        {";; just a comment", "", "HKEY_LOCAL_MACHINE\\Foo", true},
        {";; All keys relative to \\\\Elsewhere", "\\Elsewhere", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relativeLine);
        auto loaded =
            load("WINE REGISTRY Version 2\n"s + c.relativeLine + "\n\n[Foo] 1\n\"v\"=\"1\"\n");
        ASSERT_TRUE(loaded->ok);
        EXPECT_EQ(loaded->report.wineRelativeTo, c.relativeTo);
        EXPECT_EQ(loaded->warnings.size(), c.warns ? 1u : 0u);
        if (c.expectedKey) {
            EXPECT_NE(findValue(loaded->reg, c.expectedKey, "v"), nullptr);
        } else {
            for (Handle h : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                             HKEY_CURRENT_CONFIG}) {
                EXPECT_TRUE(loaded->reg.root(h)->subkeys.empty());
            }
        }
    }
}

TEST(RegFileRegedit, RootNamesShortFormsAndCaseInsensitiveMerging) {
    auto loaded = load(std::string(Regedit5) + R"(
[HKEY_CLASSES_ROOT\.txt]
[HKCR\.TXT\ShellNew]
[HKCU\Software]
"Name"="first"
[hkey_current_user\SOFTWARE]
"NAME"="second"
[HKLM\a]
[HKU\b]
[HKCC\c]
[HKEY_CURRENT_CONFIG\d\]
[HKEY_DYN_DATA\PerfStats]
[HKEY_LOCAL_MACHINE]
"OnRoot"=dword:00000001
[HKEY_CLASSES_ROOT\odd]name]
)");
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    MemoryRegistry& reg = loaded->reg;
    EXPECT_EQ(reg.root(HKEY_CLASSES_ROOT)->subkeys.size(), 2u);
    EXPECT_NE(findKey(reg, "HKEY_CLASSES_ROOT\\.txt\\ShellNew"), nullptr);
    EXPECT_NE(findKey(reg, "HKEY_CLASSES_ROOT\\odd]name"), nullptr);
    MemoryRegistry::Key* software = findKey(reg, "HKEY_CURRENT_USER\\Software");
    ASSERT_NE(software, nullptr);
    ASSERT_EQ(software->values.size(), 1u);
    EXPECT_EQ(software->values[0].data(), "second\0"s);
    EXPECT_EQ(software->name, "Software");
    EXPECT_NE(findKey(reg, "HKEY_LOCAL_MACHINE\\a"), nullptr);
    EXPECT_NE(findKey(reg, "HKEY_USERS\\b"), nullptr);
    EXPECT_NE(findKey(reg, "HKEY_CURRENT_CONFIG\\c"), nullptr);
    EXPECT_NE(findKey(reg, "HKEY_CURRENT_CONFIG\\d"), nullptr);
    EXPECT_NE(findKey(reg, "HKEY_DYN_DATA\\PerfStats"), nullptr);
    EXPECT_NE(findValue(reg, "HKEY_LOCAL_MACHINE", "OnRoot"), nullptr);
}

// Blanks are characters of a key name like any other: "tolmark " is not "tolmark".
TEST(RegFile, KeyNamesKeepEveryCharacterInEveryFormat) {
    struct Case {
        const char* header;
        const char* keyLine;
        const char* root;
    };
    const Case cases[] = {
        {Regedit5, "[HKEY_CURRENT_USER\\Software\\tolmark ]", "HKEY_CURRENT_USER"},
        {Regedit5, "[HKEY_CURRENT_USER\\Software\\tolmark \t]", "HKEY_CURRENT_USER"},
        {Regedit4, "[HKEY_CURRENT_USER\\Software\\tolmark ]", "HKEY_CURRENT_USER"},
        {Regedit4, "[HKEY_CURRENT_USER\\Software\\tolmark ]  ; a comment", "HKEY_CURRENT_USER"},
        {Wine2, "[Software\\\\tolmark ] 1700000000", "HKEY_LOCAL_MACHINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLine);
        auto loaded = load(std::string(c.header) + c.keyLine + "\r\n\"v\"=\"1\"\r\n");
        ASSERT_TRUE(loaded->ok) << loaded->error;
        EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
        MemoryRegistry::Key* software = findKey(loaded->reg, std::string(c.root) + "\\Software");
        ASSERT_NE(software, nullptr);
        ASSERT_EQ(software->subkeys.size(), 1u);
        const std::string_view line = c.keyLine;
        const std::string expected(
            line.substr(line.find("tolmark"), line.find(']') - line.find("tolmark")));
        EXPECT_EQ(software->subkeys[0]->name, expected);
        EXPECT_EQ(findKey(loaded->reg, std::string(c.root) + "\\Software\\tolmark"), nullptr);
    }
}

// regedit ends a line at a lone carriage return too: a source cannot slip one into a
// key's or a value's name, and what follows it is read as the line it is for regedit.
TEST(RegFile, ALoneCarriageReturnEndsALine) {
    for (const char* header : {Regedit5, Regedit4}) {
        auto loaded =
            load(std::string(header) +
                 "[HKEY_CURRENT_USER\\Software\\Evidence]\r[HKEY_CURRENT_USER\\Software\\Run]\r"
                 "\"Updater\"=\"payload\"\r\n\"a\rb\"=\"c\"\r\n");
        ASSERT_TRUE(loaded->ok) << loaded->error;
        EXPECT_EQ(loaded->warnings.size(), 2u) << "the halves of \"a\\rb\"";
        EXPECT_NE(findKey(loaded->reg, "HKEY_CURRENT_USER\\Software\\Evidence"), nullptr);
        EXPECT_NE(findValue(loaded->reg, "HKEY_CURRENT_USER\\Software\\Run", "Updater"), nullptr);
        MemoryRegistry::Key* software = findKey(loaded->reg, "HKEY_CURRENT_USER\\Software");
        ASSERT_NE(software, nullptr);
        for (const auto& key : software->subkeys) {
            EXPECT_EQ(key->name.find('\r'), std::string::npos);
            for (const auto& value : key->values) {
                EXPECT_EQ(value.name().find('\r'), std::string::npos);
            }
        }
    }
}

// Line ends, quotes and backslashes are found wherever they fall, whatever the line's
// length: names and data of every length up to beyond the widths read at once, each
// line ended by LF, CRLF or a lone CR, the last one by a CR that ends the file.
TEST(RegFile, LineEndsAndEscapesAtEveryOffset) {
    std::string text = std::string(Regedit5) + "[HKEY_CURRENT_USER\\Offsets]\n";
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (std::size_t n = 0; n < 40; ++n) {
        text += "\"" + std::string(n, 'n') + "\\\\" + std::to_string(n) + "\"=\"" +
                std::string(n, 'd') + "\\\"" + std::string(n % 7, 'e') + "\"" + ends[n % 3];
    }
    text += "\"last\"=\"" + std::string(17, 'z') + "\"\r";
    auto loaded = load(text);
    ASSERT_TRUE(loaded->ok) << loaded->error;
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    MemoryRegistry::Key* key = findKey(loaded->reg, "HKEY_CURRENT_USER\\Offsets");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 41u);
    for (std::size_t n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(key->values[n].name(), std::string(n, 'n') + "\\" + std::to_string(n));
        EXPECT_EQ(key->values[n].data(),
                  std::string(n, 'd') + "\"" + std::string(n % 7, 'e') + '\0');
    }
    EXPECT_EQ(key->values[40].data(), std::string(17, 'z') + '\0');
}

// A key that follows others with fewer values still finds every earlier name of its own,
// in any case, once it holds more values than they did.
TEST(RegFileRegedit, NamesRepeatedInAKeyLargerThanTheOneBefore) {
    std::string text = std::string(Regedit5);
    for (const int count : {100, 3, 300}) {
        text += "[HKEY_CURRENT_USER\\K" + std::to_string(count) + "]\n";
        for (int i = 0; i < count; ++i) {
            text += "\"v" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
        }
        for (int i = 0; i < count; i += 7) {
            text += "\"V" + std::to_string(i) + "\"=\"again\"\n";
        }
    }
    auto loaded = load(text);
    ASSERT_TRUE(loaded->ok);
    for (const int count : {100, 3, 300}) {
        const std::string path = "HKEY_CURRENT_USER\\K" + std::to_string(count);
        MemoryRegistry::Key* key = findKey(loaded->reg, path);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->values.size(), static_cast<std::size_t>(count)) << path;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(key->values[static_cast<std::size_t>(i)].name(), "v" + std::to_string(i));
            EXPECT_EQ(key->values[static_cast<std::size_t>(i)].data(),
                      (i % 7 ? std::to_string(i) : "again"s) + '\0')
                << path << " v" << i;
        }
    }
}

// A name given again in another case, ASCII or not, is the same value whether the key
// holds few values or many (searched one by one, or through a table).
TEST(RegFileRegedit, NamesInAnyCaseMeetInSmallAndLargeKeys) {
    const std::pair<const char*, const char*> pairs[] = {{"Name", "nAME"},
                                                         {"Stra\u00dfe", "STRA\u00dfE"},
                                                         {"\u00e9t\u00e9", "\u00c9T\u00c9"},
                                                         {"s", "\u017f"},
                                                         {"k", "\u212a"},
                                                         {"\u0101b", "\u0100B"},
                                                         {"zz", "ZZ"}};
    for (const auto& [first, again] : pairs) {
        SCOPED_TRACE(first);
        std::string text = std::string(Regedit5);
        for (const int before : {0, 12}) {
            text += "[HKEY_CURRENT_USER\\K" + std::to_string(before) + "]\n";
            for (int i = 0; i < before; ++i) {
                text += "\"other" + std::to_string(i) + "\"=\"\"\n";
            }
            text += "\""s + first + "\"=\"1\"\n\"" + again + "\"=\"2\"\n";
        }
        auto loaded = load(text);
        ASSERT_TRUE(loaded->ok);
        const std::size_t small = findKey(loaded->reg, "HKEY_CURRENT_USER\\K0")->values.size();
        const std::size_t large = findKey(loaded->reg, "HKEY_CURRENT_USER\\K12")->values.size();
        EXPECT_EQ(large, small + 12);
        EXPECT_EQ(findValue(loaded->reg, "HKEY_CURRENT_USER\\K12", first)->data(),
                  small == 1 ? "2\0"s : "1\0"s);
    }
}

TEST(RegFileRegedit, DeletingKeysAndValues) {
    auto loaded = load(std::string(Regedit5) + R"(
[HKEY_CURRENT_USER\A\B\C]
"v"="1"
[HKEY_CURRENT_USER\A\D]
"x"="1"
"y"="2"
[-hkey_current_user\a\b]
"orphan"="dropped quietly"
[HKEY_CURRENT_USER\A\D]
"X"=-
"never-there"=-
[-HKEY_CURRENT_USER\Missing\Key]
[-HKEY_DYN_DATA\Absent]
[HKEY_CURRENT_USER\X\Y]
"old"="1"
[-HKEY_CURRENT_USER\X]
[HKEY_CURRENT_USER\X\Y]
"new"="2"
)");
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    MemoryRegistry::Key* a = findKey(loaded->reg, "HKEY_CURRENT_USER\\A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->subkeys.size(), 1u);
    EXPECT_EQ(a->subkeys[0]->name, "D");
    ASSERT_EQ(a->subkeys[0]->values.size(), 1u);
    EXPECT_EQ(a->subkeys[0]->values[0].name(), "y");
    EXPECT_EQ(loaded->reg.root(HKEY_DYN_DATA), nullptr);
    // A key deleted and listed again comes back empty, holding only what follows.
    MemoryRegistry::Key* y = findKey(loaded->reg, "HKEY_CURRENT_USER\\X\\Y");
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(y->values.size(), 1u);
    EXPECT_EQ(y->values[0].name(), "new");
}

TEST(RegFileRegedit, ManyValuesInOneKeyStayUniqueAndInStoredOrder) {
    std::string text = std::string(Regedit5) + "[HKEY_CURRENT_USER\\Many]\n";
    for (int i = 0; i < 100; ++i) {
        text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
    }
    text += "\"V5\"=\"replaced\"\n"
            "\"v7\"=-\n"
            "\"v7\"=\"appended\"\n"
            "[HKEY_CURRENT_USER\\Other]\n"
            "\"v1\"=\"elsewhere\"\n"
            "[HKEY_CURRENT_USER\\MANY]\n"
            "\"v10\"=\"revisited\"\n"
            "\"new\"=\"last\"\n"
            // A deleted and re-created key starts empty.
            "[-HKEY_CURRENT_USER\\Other]\n"
            "[HKEY_CURRENT_USER\\Other]\n"
            "\"v1\"=\"fresh\"\n";
    auto loaded = load(text);
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    MemoryRegistry::Key* many = findKey(loaded->reg, "HKEY_CURRENT_USER\\Many");
    ASSERT_NE(many, nullptr);
    std::vector<std::string> names;
    for (const auto& value : many->values) {
        names.emplace_back(value.name());
    }
    ASSERT_EQ(names.size(), 101u);
    EXPECT_EQ(names[5], "v5");
    EXPECT_EQ(names[7], "v8");
    EXPECT_EQ(names[98], "v99");
    EXPECT_EQ(names[99], "v7");
    EXPECT_EQ(names[100], "new");
    EXPECT_EQ(findValue(loaded->reg, "HKEY_CURRENT_USER\\Many", "v5")->data(), "replaced\0"s);
    EXPECT_EQ(findValue(loaded->reg, "HKEY_CURRENT_USER\\Many", "v10")->data(), "revisited\0"s);
    MemoryRegistry::Key* other = findKey(loaded->reg, "HKEY_CURRENT_USER\\Other");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->values.size(), 1u);
    EXPECT_EQ(other->values[0].data(), "fresh\0"s);
}

// Siblings come out in enumeration order and once each, whatever order the file lists
// them in: ascending, descending or shuffled, named again in another case, deleted.
TEST(RegFileRegedit, SiblingsInAnyOrderEnumerateSortedAndMergeByName) {
    constexpr int Count = 300; // far more than are ever moved in place
    std::vector<int> ascending(Count);
    for (int i = 0; i < Count; ++i) {
        ascending[i] = i;
    }
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> shuffled = ascending;
    for (int i = Count - 1; i > 0; --i) {
        std::swap(shuffled[i], shuffled[(i * 7919) % (i + 1)]);
    }
    char name[8];
    auto keyName = [&name](int i) {
        std::snprintf(name, sizeof name, "k%03d", i);
        return std::string(name);
    };
    for (const std::vector<int>* order : {&ascending, &descending, &shuffled}) {
        SCOPED_TRACE(order == &ascending    ? "ascending"
                     : order == &descending ? "descending"
                                            : "shuffled");
        std::string text = Regedit5;
        for (const int i : *order) {
            text += "[HKEY_CURRENT_USER\\P\\" + keyName(i) + "\\sub]\n\"v\"=\"first\"\n";
        }
        // Named again in upper case: the same keys, the later value replacing the first.
        for (const int i : *order) {
            if (i % 50 == 0) {
                std::string upper = keyName(i);
                upper[0] = 'K';
                text += "[HKEY_CURRENT_USER\\P\\" + upper + "]\n\"w\"=\"again\"\n";
                text += "[HKEY_CURRENT_USER\\P\\" + upper + "\\SUB]\n\"V\"=\"second\"\n";
            }
        }
        text += "[-HKEY_CURRENT_USER\\P\\k123]\n[-HKEY_CURRENT_USER\\P\\k007]\n";
        auto loaded = load(text);
        ASSERT_TRUE(loaded->ok);
        EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
        MemoryRegistry::Key* p = findKey(loaded->reg, "HKEY_CURRENT_USER\\P");
        ASSERT_NE(p, nullptr);
        std::vector<std::string> expected;
        for (int i = 0; i < Count; ++i) {
            if (i != 123 && i != 7) {
                expected.push_back(keyName(i));
            }
        }
        std::vector<std::string> names;
        for (const auto& sub : p->subkeys) {
            names.push_back(sub->name);
            ASSERT_EQ(sub->subkeys.size(), 1u) << sub->name;
        }
        EXPECT_EQ(names, expected);
        for (int i = 0; i < Count; i += 50) {
            const std::string path = "HKEY_CURRENT_USER\\P\\" + keyName(i);
            ASSERT_NE(findValue(loaded->reg, path, "w"), nullptr) << path;
            EXPECT_EQ(findValue(loaded->reg, path + "\\sub", "v")->data(), "second\0"s) << path;
        }
    }
}

TEST(RegFileRegedit, MountReplacesTheRootName) {
    auto loaded = load(std::string(Regedit5) + R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\Acme]
"v"="1"
[HKEY_CURRENT_USER\Other]
[-HKEY_LOCAL_MACHINE\SOFTWARE\Gone]
)",
                       [](MemoryRegistry& reg) {
                           MemoryRegistry::Key& mount =
                               MemoryRegistry::createPath(*reg.root(HKEY_USERS), "Mounted");
                           MemoryRegistry::createPath(mount, "SOFTWARE\\Gone");
                           return &mount;
                       });
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    EXPECT_NE(findValue(loaded->reg, "HKEY_USERS\\Mounted\\SOFTWARE\\Acme", "v"), nullptr);
    EXPECT_NE(findKey(loaded->reg, "HKEY_USERS\\Mounted\\Other"), nullptr);
    EXPECT_EQ(findKey(loaded->reg, "HKEY_USERS\\Mounted\\SOFTWARE\\Gone"), nullptr);
    EXPECT_TRUE(loaded->reg.root(HKEY_LOCAL_MACHINE)->subkeys.empty());
    EXPECT_TRUE(loaded->reg.root(HKEY_CURRENT_USER)->subkeys.empty());
}

TEST(RegFileWine, MountTakesPathsRelativeToTheMountKey) {
    auto loaded = load("WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-9\n"
                       "[Control Panel\\\\Desktop] 1\n\"Wallpaper\"=\"x\"\n",
                       [](MemoryRegistry& reg) {
                           return &MemoryRegistry::createPath(*reg.root(HKEY_USERS), "S-1-5-21-9");
                       });
    ASSERT_TRUE(loaded->ok);
    EXPECT_EQ(loaded->report.wineRelativeTo, "\\User\\S-1-5-21-9");
    EXPECT_NE(findValue(loaded->reg, "HKEY_USERS\\S-1-5-21-9\\Control Panel\\Desktop", "Wallpaper"),
              nullptr);
    EXPECT_TRUE(loaded->reg.root(HKEY_CURRENT_USER)->subkeys.empty());
}

TEST(RegFileRegedit, MalformedLinesWarnWithFileAndLineAndAreSkipped) {
    struct Case {
        std::string body; // after the header line; line 2 is the first of the body
        std::vector<std::string> warnings;
    };
    std::vector<Case> cases = {
        {"\"early\"=\"x\"\n[HKEY_CURRENT_USER\\K]\n", {"t.reg:2: value outside a key"}},
        {"[HKEY_NOWHERE\\A]\n\"v\"=\"quietly dropped\"\n",
         {"t.reg:2: unknown root key \"HKEY_NOWHERE\""}},
        {"[]\n", {"t.reg:2: unknown root key \"\""}},
        {"[HKEY_CURRENT_USER\\A\n\"v\"=\"x\"\n", {"t.reg:2: key line without closing ']'"}},
        {"[HKEY_CURRENT_USER\\A] trailing\n", {"t.reg:2: unexpected text after key"}},
        {"[HKEY_CURRENT_USER\\A\\\\B]\n", {"t.reg:2: empty key name in path"}},
        {"[HKEY_CURRENT_USER\\\\B]\n", {"t.reg:2: empty key name in path"}},
        {"[-HKEY_CURRENT_USER]\n", {"t.reg:2: cannot delete a root key"}},
        {"[HKEY_CURRENT_USER\\K]\n\"a\n", {"t.reg:3: value name without closing quote"}},
        {"[HKEY_CURRENT_USER\\K]\n\"a\" \"b\"\n", {"t.reg:3: missing '=' after value name"}},
        {"[HKEY_CURRENT_USER\\K]\n@\n", {"t.reg:3: missing '=' after value name"}},
        {"garbage\n#not a comment here\n",
         {"t.reg:2: unexpected text", "t.reg:3: unexpected text"}},
        // Line numbers keep counting through continuation lines and CRLF endings.
        {"[HKEY_CURRENT_USER\\K]\r\n\"b\"=hex:01,\\\r\n  02,\\\r\n  03\r\n\"c\"=dword:x\r\n",
         {"t.reg:6: bad value data for \"c\""}},
    };
    // Value lines whose data does not parse, each on line 3 below a good key line.
    for (const char* line : {
             R"("a"="open)",
             R"("a"="x" y)",
             R"("a"=dword:)",
             R"("a"=dword:123456789)",
             R"("a"=dword:12 34)",
             R"("a"=hex:1,2,zz)",
             R"("a"=hex:01,,02)",
             R"("a"=hex:123)",
             R"("a"=hex(zz):00)",
             R"("a"=hex(123456789):00)",
             R"("a"=hex(2)00)",
             "\"a\"=str(2)\"x\"",
             R"("a"=qword:1)",
             R"("a"=)",
         }) {
        cases.push_back(
            {"[HKEY_CURRENT_USER\\K]\n"s + line + "\n", {"t.reg:3: bad value data for \"a\""}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto loaded =
            load(std::string(Regedit5) + c.body + "[HKEY_CURRENT_USER\\After]\n\"ok\"=\"1\"\n");
        ASSERT_TRUE(loaded->ok);
        EXPECT_EQ(loaded->warnings, c.warnings);
        // Whatever was wrong, the file goes on loading after it.
        EXPECT_NE(findValue(loaded->reg, "HKEY_CURRENT_USER\\After", "ok"), nullptr);
        // A line that was skipped leaves no value behind.
        if (MemoryRegistry::Key* k = findKey(loaded->reg, "HKEY_CURRENT_USER\\K")) {
            for (const auto& value : k->values) {
                EXPECT_EQ(value.name(), "b");
            }
        }
    }
}

// Windows allows 512 levels of keys below a root; the hive backend stops there too.
TEST(RegFile, KeysNestedDeeperThanTheRegistryAllowsAreSkippedWithAWarning) {
    // "k\k\...\k", `levels` names joined by `separator`.
    auto nested = [](int levels, const char* separator) {
        std::string path = "k";
        for (int i = 1; i < levels; ++i) {
            path += separator;
            path += "k";
        }
        return path;
    };
    const std::string regedit = nested(512, "\\");
    const std::string wine = nested(512, "\\\\");
    struct Case {
        std::string text;    // the header, the key line and its value
        std::string deepest; // the key the line names
        bool mounted;
        bool skipped;
    };
    const Case cases[] = {
        {std::string(Regedit5) + "[HKEY_CURRENT_USER\\" + regedit + "]\n",
         "HKEY_CURRENT_USER\\" + regedit, false, false},
        {std::string(Regedit5) + "[HKEY_CURRENT_USER\\" + regedit + "\\deep]\n",
         "HKEY_CURRENT_USER\\" + regedit + "\\deep", false, true},
        {std::string(Regedit4) + "[HKEY_USERS\\" + regedit + "\\deep\\deeper]\n",
         "HKEY_USERS\\" + regedit + "\\deep\\deeper", false, true},
        {std::string(Wine2) + "[" + wine + "] 1700000000\n", "HKEY_LOCAL_MACHINE\\" + regedit,
         false, false},
        {std::string(Wine2) + "[" + wine + "\\\\deep] 1700000000\n",
         "HKEY_LOCAL_MACHINE\\" + regedit + "\\deep", false, true},
        // Below a mount key the levels count from the mount key, as in a mounted hive.
        {std::string(Regedit5) + "[HKEY_CURRENT_USER\\" + regedit + "]\n",
         "HKEY_USERS\\Mounted\\" + regedit, true, false},
        {std::string(Regedit5) + "[HKEY_CURRENT_USER\\" + regedit + "\\deep]\n",
         "HKEY_USERS\\Mounted\\" + regedit + "\\deep", true, true},
    };
    auto mountKey = [](MemoryRegistry& reg) {
        return &MemoryRegistry::createPath(*reg.root(HKEY_USERS), "Mounted");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto loaded = load(c.text + "\"v\"=\"1\"\n", c.mounted ? +mountKey : nullptr);
        ASSERT_TRUE(loaded->ok) << loaded->error;
        std::vector<std::string> warnings;
        if (c.skipped) {
            const char* line = c.text.starts_with(Wine2) ? "3" : "2"; // Wine's header is two lines
            warnings.push_back("t.reg:"s + line + ": key nested deeper than 512 levels");
            // Nothing of the line is made, and its value goes without another word.
            const std::string first = c.deepest.substr(0, c.deepest.find("\\k\\") + 2);
            EXPECT_EQ(findKey(loaded->reg, first), nullptr);
        }
        EXPECT_EQ(loaded->warnings, warnings);
        EXPECT_EQ(findValue(loaded->reg, c.deepest, "v") != nullptr, !c.skipped);
    }
}

TEST(RegFileRegedit, ContinuationLines) {
    auto loaded = load(std::string(Regedit5) + "[HKEY_CURRENT_USER\\K]\r\n"
                                               "\"crlf\"=hex(2):41,00,\\\r\n"
                                               "  42,00,00,00\r\n"
                                               "\"spaces\"=hex:01\\   \n"
                                               "\t,02 ,\\\n"
                                               "  03\n"
                                               "\"stray\"=hex:0a,\\\n"
                                               "[HKEY_CURRENT_USER\\Next]\n"
                                               "\"eof\"=hex:0b,\\");
    ASSERT_TRUE(loaded->ok);
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    auto data = [&](const char* key, const char* name) {
        const MemoryRegistry::Value* v = findValue(loaded->reg, key, name);
        return v ? hex(v->data()) : "absent";
    };
    EXPECT_EQ(data("HKEY_CURRENT_USER\\K", "crlf"), hex("AB\0"s));
    EXPECT_EQ(data("HKEY_CURRENT_USER\\K", "spaces"), "01 02 03");
    // A backslash before a line that is not hex does not swallow it.
    EXPECT_EQ(data("HKEY_CURRENT_USER\\K", "stray"), "0a");
    EXPECT_EQ(data("HKEY_CURRENT_USER\\Next", "eof"), "0b");
}

TEST(RegFileRegedit, Utf16AndUtf8Encodings) {
    const std::string body = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Ключ 鍵 🔑]\r\n"
                             "\"Ωmega\"=\"naïve ☃\"\r\n"
                             "\"x\"=hex(2):3d,d8,11,de,00,00\r\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16LE with BOM", utf16leWithBom(body)},
        {"UTF-16LE without BOM", utf16leWithBom(body).substr(2)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + body},
        {"UTF-8", body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaded = load(c.bytes);
        ASSERT_TRUE(loaded->ok) << loaded->error;
        EXPECT_EQ(loaded->report.format, RegFormat::Regedit5);
        EXPECT_TRUE(loaded->warnings.empty());
        const MemoryRegistry::Value* v =
            findValue(loaded->reg, "HKEY_CURRENT_USER\\Ключ 鍵 🔑", "Ωmega");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->data(), "naïve ☃\0"s);
        v = findValue(loaded->reg, "HKEY_CURRENT_USER\\Ключ 鍵 🔑", "x");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->data(), "😑\0"s);
    }
}

TEST(RegFileRegedit, InvalidUtf8UnderAUnicodeHeaderIsReadAsWindows1252) {
    auto loaded = load(std::string(Regedit5) + "\n[HKEY_CURRENT_USER\\Caf\xe9]\n");
    ASSERT_TRUE(loaded->ok);
    EXPECT_EQ(loaded->warnings, std::vector<std::string>{
                                    "t.reg:3: not valid UTF-8; the file is read as Windows-1252"});
    EXPECT_NE(findKey(loaded->reg, "HKEY_CURRENT_USER\\Café"), nullptr);
}

TEST(RegFile, FilesThatAreNotRegistryFilesAreErrors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "empty"},
        {"REGEDIT5\n[HKEY_CURRENT_USER\\A]\n", "unknown version"},
        {"\n" + std::string(Regedit5), "header not on the first line"},
        {"Windows Registry Editor Version 5.00 extra\n", "header with more text"},
        {"WINE REGISTRY Version 3\n", "other Wine version"},
        {"\x7f"
         "ELF\x02\x01\x01\0\0\0"s,
         "binary"},
        {"\xFF\xFE"s, "BOM only"},
    };
    for (const auto& [bytes, what] : cases) {
        SCOPED_TRACE(what);
        MemoryRegistry reg;
        const Outcome loading = loadText(bytes, "x.reg", reg);
        EXPECT_FALSE(loading.ok);
        EXPECT_EQ(loading.error, "x.reg: not a registry file (no known header)");
        EXPECT_EQ(loading.report.format, RegFormat::Unknown);
    }
    // A header alone is a valid, empty file; trailing blanks and CR on it are fine.
    for (const char* header : {"REGEDIT4", "REGEDIT4\r\n", "WINE REGISTRY Version 2  \n"}) {
        MemoryRegistry reg;
        EXPECT_TRUE(loadText(header, "x.reg", reg).ok) << header;
    }
}

TEST(RegFile, LoadingFromDisk) {
    const tolmark::testing::TestFolder folder("tolmark-regfile");
    const std::filesystem::path& dir = folder.path();
    const std::string path = (dir / "export.reg").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << utf16leWithBom(
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Disk]\r\n"
            "\"v\"=dword:00000007\r\n\"bad\"=dword:zz\r\n");
    }
    const auto before = std::filesystem::last_write_time(path);
    MemoryRegistry reg;
    Outcome report = loadFile(path, reg);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.warnings, std::vector<std::string>{path + ":5: bad value data for \"bad\""});
    const MemoryRegistry::Value* v = findValue(reg, "HKEY_CURRENT_USER\\Disk", "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data(), "\x07\0\0\0"s);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);

    report = loadFile((dir / "missing.reg").string(), reg);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error,
              (dir / "missing.reg").string() + ": cannot open: No such file or directory");
#ifndef _WIN32
    report = loadFile(dir.string(), reg);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error, dir.string() + ": cannot read: Is a directory");
#endif
}

// The Wine files in the shared data, against the counts the manifest gives. Wine
// writes a key line only for a key that has values or no subkeys (its parents are
// implied), and the manifest counts those key lines; so the loaded tree is counted
// the same way, and the full tree must hold at least as many keys.
TEST(RegFileData, WineFilesMatchTheManifest) {
    const std::filesystem::path data = TOLMARK_SHARED_DATA;
    std::ifstream manifest(data / "MANIFEST.tsv");
    if (!manifest) {
        GTEST_SKIP() << "no shared registry data at " << data;
    }
    std::map<std::string, std::pair<std::string, std::string>> counts; // file → keys, values
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() > 4) {
            counts[fields[0]] = {fields[3], fields[4]};
        }
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data / "reg")) {
        if (entry.path().extension() != ".reg") {
            continue;
        }
        ++files;
        SCOPED_TRACE(entry.path().string());
        MemoryRegistry reg;
        const Outcome loading = loadFile(entry.path().string(), reg);
        ASSERT_TRUE(loading.ok) << loading.error;
        EXPECT_TRUE(loading.warnings.empty()) << loading.warnings.front();
        EXPECT_EQ(loading.report.format, RegFormat::Wine2);
        ASSERT_FALSE(loading.report.wineRelativeTo.empty());

        std::size_t written = 0;
        std::size_t all = 0;
        std::size_t values = 0;
        std::function<void(const MemoryRegistry::Key&)> walk = [&](const MemoryRegistry::Key& key) {
            for (const auto& sub : key.subkeys) {
                ++all;
                written += !sub->values.empty() || sub->subkeys.empty();
                walk(*sub);
            }
            values += key.values.size();
        };
        for (Handle h : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                         HKEY_CURRENT_CONFIG}) {
            walk(*reg.root(h));
        }
        EXPECT_GT(values, 0u);
        EXPECT_GE(all, written);
        const auto it = counts.find("reg/" + entry.path().filename().string());
        if (it != counts.end() && !it->second.first.empty()) {
            EXPECT_EQ(std::to_string(written), it->second.first);
            EXPECT_EQ(std::to_string(values), it->second.second);
        }
    }
    if (files == 0) {
        GTEST_SKIP() << "no .reg files in " << data / "reg";
    }
}

TEST(RegFileData, WineSystemSpotChecks) {
    const std::filesystem::path file =
        std::filesystem::path(TOLMARK_SHARED_DATA) / "reg" / "wine8-default-system.reg";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "no " << file;
    }
    MemoryRegistry reg;
    ASSERT_TRUE(loadFile(file.string(), reg).ok);
    const MemoryRegistry::Value* v =
        findValue(reg, "HKEY_LOCAL_MACHINE\\Software\\Classes\\.chm", "");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data(), "chm.file\0"s);
    MemoryRegistry::Key* link =
        findKey(reg, "HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\AppId");
    ASSERT_NE(link, nullptr);
    ASSERT_FALSE(link->values.empty());
    EXPECT_EQ(link->values[0].type, REG_LINK);
    // REG_LINK stays raw UTF-16LE.
    EXPECT_EQ(link->values[0].data().substr(0, 4), "\\\0R\0"s);
}

TEST(RegFileSample, LoadsCleanlyWithEveryValueType) {
    MemoryRegistry reg;
    RegLoadReport loaded;
    std::string error;
    ASSERT_TRUE(loadSampleRegistry(reg, loaded, &error)) << error;
    const Outcome loading = outcomeOf(true, error, loaded);
    EXPECT_EQ(loading.report.format, RegFormat::Regedit5);
    EXPECT_TRUE(loading.warnings.empty()) << loading.warnings.front();

    std::size_t keys = 0;
    std::set<std::uint32_t> types;
    std::size_t longestKeyName = 0;
    std::size_t largestValue = 0;
    std::set<std::string> scripts;
    struct Script {
        const char* name;
        char32_t first, last;
    };
    const Script ranges[] = {{"Cyrillic", 0x400, 0x4FF},  {"Greek", 0x370, 0x3FF},
                             {"Hebrew", 0x590, 0x5FF},    {"CJK", 0x4E00, 0x9FFF},
                             {"emoji", 0x1F300, 0x1FAFF}, {"accented Latin", 0xC0, 0x17F}};
    auto noteScripts = [&](std::string_view text) {
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = decodeUtf8(text, pos);
            for (const Script& script : ranges) {
                if (c >= script.first && c <= script.last) {
                    scripts.insert(script.name);
                }
            }
        }
    };
    std::function<void(const MemoryRegistry::Key&)> walk = [&](const MemoryRegistry::Key& key) {
        for (const auto& value : key.values) {
            types.insert(value.type);
            largestValue = std::max(largestValue, value.data().size());
            noteScripts(value.name());
        }
        for (const auto& sub : key.subkeys) {
            ++keys;
            longestKeyName = std::max(longestKeyName, sub->name.size());
            noteScripts(sub->name);
            walk(*sub);
        }
    };
    for (Handle h : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                     HKEY_CURRENT_CONFIG}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(reg.root(h)->subkeys.empty());
        walk(*reg.root(h));
    }
    EXPECT_GT(keys, 3000u);
    for (std::uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 0xffff0012u}) {
        EXPECT_TRUE(types.count(type)) << "no value of type " << type;
    }
    EXPECT_GE(longestKeyName, 200u);
    EXPECT_LE(longestKeyName, MaxSubkeyNameLength);
    EXPECT_GE(largestValue, 4096u);
    EXPECT_EQ(scripts, (std::set<std::string>{"Cyrillic", "Greek", "Hebrew", "CJK", "emoji",
                                              "accented Latin"}));
}

TEST(RegFileSample, HoldsTheAwkwardValuesAndTheSearchHistory) {
    MemoryRegistry reg;
    RegLoadReport report;
    ASSERT_TRUE(loadSampleRegistry(reg, report, nullptr));
    const char* odd = "HKEY_CURRENT_USER\\Software\\Quill & Co\\Quillpad\\Compatibility";
    const MemoryRegistry::Value* v = findValue(reg, odd, "UnterminatedName");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, REG_SZ);
    EXPECT_EQ(v->data(), "notepad"); // no NUL: the last character must survive
    v = findValue(reg, odd, "ShortDword");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, REG_DWORD);
    EXPECT_EQ(v->data(), "\x1f");
    EXPECT_NE(findValue(reg, odd, ""), nullptr);

    const char* main = "HKEY_CURRENT_USER\\Software\\tolmark\\main";
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "sf" + std::to_string(i);
        v = findValue(reg, main, name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->type, REG_SZ);
        EXPECT_GT(v->data().size(), 1u);
    }
    EXPECT_EQ(findValue(reg, main, "sf1")->data(), "notepad\0"s);

    v = findValue(reg, "HKEY_CURRENT_USER\\Control Panel\\Desktop", "Wallpaper");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(findKey(reg, "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
              nullptr);
    EXPECT_NE(
        findKey(reg, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
        nullptr);
    EXPECT_GT(countKeys(*findKey(reg, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services")),
              50u);
}
