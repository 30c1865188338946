// Random mutations of small .reg texts: whatever the bytes, loading returns a report
// (never crashes, which the sanitizer build checks), every message names the file and
// a line that exists, and the tree it builds keeps the registry's invariants.
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/RegFile.h"

using namespace tolmark::registry;

namespace {

const char* const Fixtures[] = {
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Acme \\\"quoted\\\"\"\r\n"
    "\"Count\"=dword:0000001f\r\n"
    "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Dev\"=hex(ffff0012):41,00,00,00\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Acme\\Old]\r\n"
    "[HKCU\\Software\\ACME]\r\n"
    "\"count\"=-\r\n",

    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Caf\xe9]\n"
    "\"Name\"=\"\x80uro\"\n"
    "\"Text\"=hex(2):63,61,66,e9,00\n"
    "\"Short\"=hex(4):1f\n",

    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
    "#arch=win64\n\n"
    "[Control Panel\\\\Desktop] 1700000000\n"
    "#time=1d9a1b2c3d4e5f6\n"
    "\"Wallpaper\"=\"C:\\\\x\\x263a\\xd83d\\xde00\\101\\n\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Expand\"=str(2):\"%SystemRoot%\"\n"
    "\"Big\"=hex(ffff0012):5c,00,\\\n  00,00\n\n"
    "[Software\\\\Br\\[ack\\]et] 1700000000\n"
    "#link\n"
    "#class=\"Shell\"\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00\n",
};

// Bytes that mean something to the parser, so mutations hit its branches.
constexpr char Alphabet[] = "\\\"[]@=-,;:()#\n\r\t 0f9xXhexdwordstr\xff\xfe\xef\xbb\xbf\xe9\x80";

std::string mutate(std::string text, std::mt19937& random) {
    auto below = [&random](std::size_t n) { return n ? random() % n : 0; };
    const int edits = 1 + static_cast<int>(below(6));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = below(text.size() + 1);
        switch (below(7)) {
        case 0: // replace a byte
            if (at < text.size()) {
                text[at] = Alphabet[below(sizeof Alphabet - 1)];
            }
            break;
        case 1: // insert a byte, NUL included
            text.insert(at, 1, below(8) ? Alphabet[below(sizeof Alphabet - 1)] : '\0');
            break;
        case 2: // delete a run
            text.erase(at, below(12));
            break;
        case 3: // truncate
            text.resize(at);
            break;
        case 4: { // duplicate a run somewhere else
            const std::string run = text.substr(at, below(40));
            text.insert(below(text.size() + 1), run);
            break;
        }
        case 5: // random byte
            if (at < text.size()) {
                text[at] = static_cast<char>(random() & 0xFF);
            }
            break;
        default: // a long line of one parser character
            text.insert(at, 1 + below(300), Alphabet[below(sizeof Alphabet - 1)]);
            break;
        }
    }
    return text;
}

void checkTree(const MemoryRegistry::Key& key) {
    for (std::size_t i = 1; i < key.subkeys.size(); ++i) {
        ASSERT_LT(key.subkeys[i - 1]->sortKey, key.subkeys[i]->sortKey) << key.subkeys[i]->name;
    }
    std::set<std::u16string> names;
    for (const auto& value : key.values) {
        ASSERT_TRUE(names.insert(caseFoldKey(value.name())).second)
            << "duplicate value " << value.name();
    }
    for (const auto& sub : key.subkeys) {
        ASSERT_EQ(sub->parent, &key);
        checkTree(*sub);
    }
}

// What loading a text said: whether it loaded, why not, and what of it.
struct Loading {
    bool ok = false;
    std::string error;
    RegLoadReport report;
};

Loading load(const std::string& text, MemoryRegistry& reg, MemoryRegistry::Key* mount = nullptr) {
    Loading loading;
    loading.ok = loadRegText(text, "m.reg", reg, loading.report, &loading.error, mount);
    return loading;
}

void checkReport(const Loading& loading, const std::string& text) {
    const RegLoadReport& report = loading.report;
    if (!loading.ok) {
        EXPECT_EQ(loading.error.rfind("m.reg: ", 0), 0u) << loading.error;
        EXPECT_TRUE(report.notices.empty());
        return;
    }
    EXPECT_TRUE(loading.error.empty());
    EXPECT_NE(report.format, RegFormat::Unknown);
    // UTF-16 text has half as many bytes per line; the byte count bounds the lines,
    // each ended by a line feed or a carriage return.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                       std::count(text.begin(), text.end(), '\r')) +
                              1;
    for (const Notice& notice : report.notices) {
        EXPECT_EQ(notice.kind, Notice::Kind::Warning);
        const std::string& warning = notice.message;
        ASSERT_EQ(warning.rfind("m.reg:", 0), 0u) << warning;
        const std::size_t colon = warning.find(": ", 6);
        ASSERT_NE(colon, std::string::npos) << warning;
        const std::string number = warning.substr(6, colon - 6);
        ASSERT_FALSE(number.empty()) << warning;
        ASSERT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << warning;
        EXPECT_LE(std::stoul(number), lines) << warning;
        EXPECT_GT(warning.size(), colon + 2) << warning;
    }
}

} // namespace

TEST(RegFileMutation, AnyBytesGiveAReportAndAConsistentTree) {
    std::mt19937 random(20240131);
    for (const char* fixture : Fixtures) {
        for (int round = 0; round < 1500; ++round) {
            const std::string text = mutate(fixture, random);
            MemoryRegistry reg(true);
            MemoryRegistry::Key& mount =
                MemoryRegistry::createPath(*reg.root(HKEY_USERS), "Mounted");
            const Loading plain = load(text, reg);
            const Loading mounted = load(text, reg, &mount);
            ASSERT_NO_FATAL_FAILURE(checkReport(plain, text)) << text;
            ASSERT_NO_FATAL_FAILURE(checkReport(mounted, text)) << text;
            EXPECT_EQ(plain.ok, mounted.ok);
            for (const PredefinedRoot& root : Roots) {
                ASSERT_NO_FATAL_FAILURE(checkTree(*reg.root(root.handle))) << text;
            }
        }
    }
}
