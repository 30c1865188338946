// tolmark-find over the real hives of the shared data set.
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "registry/HiveData.h"
#include "registry/RegfBuilder.h"
#include "registry/Text.h"
#include "support/FindRun.h"
#include "support/HostileHive.h"
#include "support/TestFolder.h"

namespace {

namespace data = tolmark::registry::testing;
using Result = tolmark::testing::FindResult;

Result find(const std::vector<std::string>& args) {
    return tolmark::testing::runFindCommand(args);
}

long counter(const std::string& err, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(label + R"(:\s+(\d+) scanned)"))) {
        return -1;
    }
    return std::stol(m[1]);
}

// A full scan of each hive that opens counts exactly the manifest's keys and values:
// the hive's root is the mount key HKEY_LOCAL_MACHINE\NAME, the one key the scan
// counts for it (mounted there by name, since a hive whose header names it as one of
// Windows' own goes where Windows puts it).
TEST(HiveFind, ScanCountsMatchTheManifest) {
    int seen = 0;
    for (const auto& row : data::readManifest()) {
        if (!row.opens || !row.file.starts_with("hives/") || row.keys < 0) {
            continue;
        }
        SCOPED_TRACE(row.file);
        const std::filesystem::path path = data::sharedData() / row.file;
        const Result r =
            find({"--hklm", "zq#no such text#qz", "--mount",
                  "HKEY_LOCAL_MACHINE\\" + path.filename().string() + "=" + path.string()});
        // No hits; a damaged hive is an error whatever it gave.
        EXPECT_EQ(r.status, row.damaged ? 2 : 1) << r.err;
        EXPECT_EQ(counter(r.err, "Key names"), row.keys);
        EXPECT_EQ(counter(r.err, "Value names"), row.values);
        EXPECT_EQ(counter(r.err, "Value data"), row.values);
        ++seen;
    }
    if (seen == 0) {
        GTEST_SKIP() << "shared registry data not found: " << data::sharedData();
    }
}

TEST(HiveFind, NonAsciiNamesMatch) {
    const struct {
        const char* file;
        std::vector<std::string> options;
        std::string text;
        std::string line; // a line the output must hold
    } cases[] = {
        {"transactions_NTUSER.DAT",
         {"--key-names"},
         "🌏",
         "HKEY_CURRENT_USER\\Control Panel\\International\\🌎🌏🌍"},
        {"NTUSER_BAGMRU.DAT",
         {"--value-names"},
         "תומר",
         "\\P:\\Hfref\\gbal\\Qrfxgbc\\תומר - Puebzr.yax="},
        {"TwoOwnersHive", {}, "НОВЫЙ", "HKEY_LOCAL_MACHINE\\TwoOwnersHive\\Новый раздел #2"},
        // U+10400, a surrogate pair in UTF-16.
        {"PairHive", {}, "𐐀", "HKEY_LOCAL_MACHINE\\PairHive\\𐐀"},
        // "ÿ" matches the UTF-16 name U+0178 but not the Latin-1 name 0x9F.
        {"CompHive", {}, "ÿ", "HKEY_LOCAL_MACHINE\\CompHive\\Ÿ"},
        {"special", {"--value-names"}, "€", "HKEY_LOCAL_MACHINE\\special\\weird™\\symbols $£₤₧€="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = data::hivePath(c.file);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        std::vector<std::string> args = c.options;
        args.push_back(c.text);
        args.push_back(path);
        const Result r = find(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    // Its lower case U+10428 is a surrogate pair too, and Windows folds no surrogates.
    const Result lower = find({"𐐨", data::hivePath("PairHive")});
    EXPECT_EQ(lower.status, 1) << lower.out;
    const Result comp = find({"ÿ", data::hivePath("CompHive")});
    EXPECT_EQ(counter(comp.err, "Key names"), 4);
    EXPECT_NE(comp.err.find("Key names:   4 scanned, 1 hits"), std::string::npos) << comp.err;
}

TEST(HiveFind, DirtyHiveIsNotedOnceOnStandardError) {
    const std::string path = data::hivePath("SYSTEM_WIN_10_1709");
    REQUIRE_SHARED_FILE(path);
    const Result r = find({"ControlSet001", path});
    EXPECT_EQ(r.status, 0);
    std::size_t notes = 0;
    for (std::size_t at = r.err.find("dirty"); at != std::string::npos;
         at = r.err.find("dirty", at + 1)) {
        ++notes;
    }
    EXPECT_EQ(notes, 1u) << r.err;
    EXPECT_NE(r.err.find(path + ": the hive is dirty"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("dirty"), std::string::npos);
}

TEST(HiveFind, DamagedAndRefusedHives) {
    const std::string corrupt = data::hivePath("corrupt_sub_key_list.hiv");
    const std::string garbage = data::hivePath("GarbageHive");
    REQUIRE_SHARED_FILE(corrupt);
    REQUIRE_SHARED_FILE(garbage);
    // The root's damaged list loses only its bad entry: the hits are printed, standard
    // error says what was lost, and the exit status says the source was damaged.
    const Result damaged = find({"corrupt_sub", corrupt});
    EXPECT_EQ(damaged.status, 2) << damaged.err;
    EXPECT_EQ(damaged.out, "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\corrupt_sub_key_list.hiv\n");
    EXPECT_EQ(counter(damaged.err, "Key names"), 100);
    EXPECT_NE(damaged.err.find("tolmark-find: warning: " + corrupt +
                               ": the root key: 1 subkey listed there not a key: left out\n"),
              std::string::npos)
        << damaged.err;

    const Result refused = find({"x", garbage});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(garbage + ": damaged hive header (bad checksum)"), std::string::npos)
        << refused.err;
}

// Hives damaged in the ways real copies are: the search reads all that can be read,
// prints its hits, says on standard error what could not be read (file, key, why) and
// exits with 2. A damaged key name is damage, not a name too long for the buffer.
TEST(HiveFind, DamagedHivesAreSearchedAsFarAsTheyGoAndSaySo) {
    using tolmark::registry::testing::RegfBuilder;
    constexpr std::uint32_t Binary = 3, String = 1;
    const tolmark::testing::TestFolder folder("tolmark-damaged");
    const std::filesystem::path& dir = folder.path();
    const std::string path = (dir / "hive").string();
    const struct {
        const char* name;
        std::function<std::string()> make;
        std::string line;  // a line of the output
        std::string error; // a part of standard error, after the file's name
    } cases[] = {
        {"cut to its first 16 KB",
         [] {
             RegfBuilder b;
             for (int i = 0; i < 92; ++i) {
                 const int k = b.addKey(RegfBuilder::Root, "key" + std::to_string(i), true);
                 b.addString(k, "tag", "findme");
                 b.addValue(k, "payload", Binary, std::string(2700, 'x'), true);
             }
             return b.build().substr(0, 16384);
         },
         "HKEY_LOCAL_MACHINE\\hive\\key0\\tag=\"findme\"", ": truncated hive (its header says "},
        {"the root's subkey list unreadable",
         [] {
             RegfBuilder b;
             b.addString(RegfBuilder::Root, "note", "findme");
             b.addKey(RegfBuilder::Root, "A", true);
             std::string file = b.build();
             RegfBuilder::patch32(
                 file, RegfBuilder::fileOffset(b.keyCell(RegfBuilder::Root)) + 0x1C, 0x7FFFFFF8u);
             return file;
         },
         "HKEY_LOCAL_MACHINE\\hive\\note=\"findme\"",
         ": the root key: its subkey list at 0x7ffffff8 is not there"},
        {"a key name length flipped",
         [] {
             RegfBuilder b;
             const int flipped = b.addKey(RegfBuilder::Root, "Flipped", true);
             b.addString(b.addKey(RegfBuilder::Root, "After", true), "x", "findme");
             std::string file = b.build();
             const std::size_t at = RegfBuilder::fileOffset(b.keyCell(flipped)) + 0x48;
             file[at] = file[at + 1] = '\xFF';
             return file;
         },
         "HKEY_LOCAL_MACHINE\\hive\\After\\x=\"findme\"",
         ": the root key: 1 subkey with a name longer than its cell: tested by that part of "
         "it only, its values and subkeys not read"},
        {"value data unreadable",
         [] {
             RegfBuilder b;
             const int k = b.addKey(RegfBuilder::Root, "k", true);
             b.addValue(k, "findme", String, RegfBuilder::utf16(u"some text\0"), true);
             std::string file = b.build();
             RegfBuilder::patch32(file, RegfBuilder::fileOffset(b.valueCell(k, 0)) + 8,
                                  0x7FFFFFF0u);
             return file;
         },
         "HKEY_LOCAL_MACHINE\\hive\\k\\findme=\"\"",
         ": key k, value \"findme\": its data cell at 0x7ffffff0 is not there; shown "
         "without data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.make();
        const Result r = find({"findme", path});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("tolmark-find: warning: " + path + c.error), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Return="), std::string::npos) << r.err;
    }
}

TEST(HiveFind, MountAsWholeCurrentUser) {
    const std::string path = data::hivePath("Win11-NTUSER.DAT");
    REQUIRE_SHARED_FILE(path);
    const Result r =
        find({"--hkcu", "--key-names", "Environment", "--mount", "HKEY_CURRENT_USER=" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nHKEY_CURRENT_USER\\Environment\n"), std::string::npos) << r.out;
}

} // namespace

namespace {

// What a search prints but its elapsed time.
std::string timeless(std::string err) {
    return std::regex_replace(err, std::regex("E\\.T\\. [0-9:.]+\n"), "E.T.\n");
}

// Searching on several threads prints exactly what one thread prints: the hits in
// their order, the damage in its order, the counters and the exit status. Real hives
// (dirty ones with their logs too), and one crafted so that two values in subtrees the
// threads walk apart name one data cell: the second is damage, said as one thread says it.
TEST(HiveFind, ThreadsChangeNothingThatIsPrinted) {
    using tolmark::registry::testing::RegfBuilder;
    const tolmark::testing::TestFolder folder("tolmark-threads");
    const std::filesystem::path& dir = folder.path();
    std::vector<std::string> hives;
    for (const auto& row : data::readManifest()) {
        if (row.opens && (row.file.starts_with("hives/") || row.file.starts_with("logs/")) &&
            row.keys >= 0) {
            hives.push_back((data::sharedData() / row.file).string());
        }
    }
    {
        RegfBuilder b;
        const int top = b.addKey(b.addKey(RegfBuilder::Root, "A", true), "B", true);
        std::vector<int> children;
        for (int i = 0; i < 40; ++i) {
            const int c = b.addKey(top, "C" + std::to_string(i), true);
            b.addValue(c, "blob", 3, std::string(1000, static_cast<char>('a' + i % 26)), true);
            b.addString(b.addKey(c, "D", true), "v", i % 3 == 0 ? "marrow" : "plain");
            children.push_back(c);
        }
        std::string file = b.build();
        // The value of C30 names the data cell of C2's value.
        const auto dataField = [&](int key) {
            return RegfBuilder::fileOffset(b.valueCell(key, 0)) + 8;
        };
        std::uint32_t cell = 0;
        for (int i = 3; i >= 0; --i) {
            cell = (cell << 8) | static_cast<unsigned char>(file[dataField(children[2]) + i]);
        }
        RegfBuilder::patch32(file, dataField(children[30]), cell);
        const std::string crafted = (dir / "shared-data").string();
        std::ofstream(crafted, std::ios::binary) << file;
        hives.push_back(crafted);
    }
    // Each hive alone, and all of them mounted together: then most jobs read one hive
    // of many, the crafted one among them.
    std::vector<std::vector<std::string>> sourceSets;
    for (const std::string& hive : hives) {
        sourceSets.push_back({hive});
    }
    sourceSets.push_back(hives);
    for (const std::vector<std::string>& sources : sourceSets) {
        SCOPED_TRACE(sources.size() == 1 ? sources.front() : "every hive together");
        for (const std::vector<std::string>& search : {std::vector<std::string>{"e"},
                                                       {"--whole-word", "marrow"},
                                                       {"--regex", "^[a-c].*[0-9]$"},
                                                       {"zq#no such text#qz"}}) {
            std::vector<std::string> one = search, many = search;
            one.insert(one.end(), {"--threads", "1"});
            many.insert(many.end(), {"--threads", "6"});
            one.insert(one.end(), sources.begin(), sources.end());
            many.insert(many.end(), sources.begin(), sources.end());
            const Result alone = find(one);
            const Result shared = find(many);
            EXPECT_EQ(shared.status, alone.status);
            EXPECT_TRUE(shared.out == alone.out) << "output differs for " << search[0];
            EXPECT_EQ(timeless(shared.err), timeless(alone.err));
        }
    }
}

} // namespace

// A search that cannot match binary or DWORD data does not read it, but a value whose
// name is a hit still shows its data, whichever places are searched.
TEST(HiveFind, ValueNameHitsShowDataTheSearchDidNotRead) {
    using tolmark::registry::testing::RegfBuilder;
    constexpr std::uint32_t Binary = 3, Dword = 4;
    RegfBuilder b;
    const int k = b.addKey(RegfBuilder::Root, "k", true);
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        big.push_back(static_cast<char>(i % 251));
    }
    b.addValue(k, "findme bytes", Binary, std::string("\x01\xAB\x00\xFF", 4), true);
    b.addValue(k, "findme segments", Binary, big, true);
    b.addValue(k, "findme number", Dword, std::string("\x2A\x00\x00\x00", 4), true);
    const tolmark::testing::TestFolder folder("tolmark-unread");
    const std::filesystem::path& dir = folder.path();
    const std::string path = (dir / "hive").string();
    std::ofstream(path, std::ios::binary) << b.build();
    // Searched everywhere, or in value names alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "findme", path},
          std::vector<std::string>{"--value-names", "--json", "findme", path}}) {
        SCOPED_TRACE(args.front());
        const Result r = find(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"findme bytes=01 AB 00 FF \""), std::string::npos);
        EXPECT_NE(r.out.find("\"findme number=&H2A (42)\""), std::string::npos);
        // All 20,000 bytes, from the first segment to the last.
        EXPECT_NE(r.out.find("\"size\":20000,\"value\":\"00010203"), std::string::npos);
        EXPECT_NE(r.out.find("a7a8a9aa\"}"), std::string::npos);
    }
}

// A hive of hostile names, through tolmark-find: every name printed escaped and each
// lone surrogate as itself, formulas neutralised in CSV unless --csv-raw, and a
// regedit file that warns of each name it leaves out.
TEST(HiveFind, HostileNamesAreEscapedNeutralisedOrLeftOutWithAWarning) {
    tolmark::testing::TestFolder folder("tolmark-hostile-cli");
    const std::string hive = (folder.path() / "suspect.hiv").string();
    tolmark::testing::hostileHive().writeTo(hive);
    const std::string evidence = "HKEY_LOCAL_MACHINE\\suspect.hiv\\Evidence\\";

    const Result text = find({"hit", hive});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const auto& h : tolmark::testing::hostileNames()) {
        SCOPED_TRACE(h.what);
        EXPECT_NE(text.out.find("\n" + evidence + h.escaped + "\\hit=\"C:\\payload.exe\"\n"),
                  std::string::npos);
        EXPECT_NE(text.out.find("\n" + evidence + h.escaped + "=\"hit\"\n"), std::string::npos);
    }

    const Result csv = find({"--format", "csv", "hit", hive});
    const Result raw = find({"--format", "csv", "--csv-raw", "hit", hive});
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(raw.status, 0) << raw.err;
    for (const auto& h : tolmark::testing::hostileNames()) {
        if (!h.formula || h.escaped.find_first_of(",\"") != std::string::npos) {
            continue; // quoted fields: see the printer's own test
        }
        SCOPED_TRACE(h.what);
        const std::string record = ",value," + h.escaped + ",REG_SZ,8,hit,";
        EXPECT_EQ(csv.out.find(record), std::string::npos);
        EXPECT_NE(csv.out.find(",value,'" + h.escaped + ",REG_SZ,8,hit,"), std::string::npos);
        EXPECT_NE(raw.out.find(record), std::string::npos);
    }

    const Result reg = find({"--format", "reg", "hit", hive});
    ASSERT_EQ(reg.status, 0) << reg.err;
    std::size_t warnings = 0;
    for (std::size_t at = 0;
         (at = reg.err.find("tolmark-find: warning: left out", at)) != std::string::npos; ++at) {
        ++warnings;
    }
    std::size_t leftOut = 0;
    for (const auto& h : tolmark::testing::hostileNames()) {
        leftOut += !h.regKey + !h.regValue;
        if (!h.regValue) {
            EXPECT_NE(reg.err.find("the value \"" + h.escaped + "\""), std::string::npos)
                << reg.err;
        }
    }
    EXPECT_EQ(warnings, leftOut) << reg.err;
}

// Strings of odd length keep their last byte in every format: printed as \x{NN} after the
// characters, JSON and CSV carrying the exact stored bytes and size, a regedit file
// writing them as hex(N) bytes that read back the same; the byte matches no text, and
// a search of bytes sees it.
TEST(HiveFind, OddLengthStringsKeepTheirLastByteInEveryFormat) {
    tolmark::testing::TestFolder folder("tolmark-odd-cli");
    const std::string hive = (folder.path() / "suspect.hiv").string();
    tolmark::testing::hostileHive().writeTo(hive);
    const std::string evidence = "HKEY_LOCAL_MACHINE\\suspect.hiv\\Evidence";

    const Result text = find({"hit", hive});
    const Result json = find({"--json", "hit", hive});
    const Result csv = find({"--format", "csv", "hit", hive});
    const Result reg = find({"--format", "reg", "hit", hive});
    for (const Result* r : {&text, &json, &csv, &reg}) {
        ASSERT_EQ(r->status, 0) << r->err;
    }
    const std::string regText =
        tolmark::registry::utf16leToUtf8(std::string_view(reg.out).substr(2));
    const std::string regFile = (folder.path() / "hits.reg").string();
    std::ofstream(regFile, std::ios::binary) << reg.out;
    const Result reread = find({"hit", regFile});
    ASSERT_EQ(reread.status, 0) << reread.err;

    for (const auto& s : tolmark::testing::hostileStrings()) {
        SCOPED_TRACE(s.what);
        const std::string line = "\n" + evidence + "\\" + s.shown + "\n";
        EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
        EXPECT_NE(reread.out.find(line), std::string::npos) << reread.out;
        EXPECT_NE(json.out.find(",\"data\":{\"bytes\":\"" + s.jsonData + "\"},\"size\":" +
                                std::to_string(s.stored.size()) + ",\"value\":\"" + s.hex + "\"}"),
                  std::string::npos)
            << json.out;
        EXPECT_NE(csv.out.find(",value," + std::string(s.name) + "," +
                               (s.type == 1   ? "REG_SZ"
                                : s.type == 2 ? "REG_EXPAND_SZ"
                                              : "REG_MULTI_SZ") +
                               "," + std::to_string(s.stored.size()) + "," + s.hex + ","),
                  std::string::npos)
            << csv.out;
        EXPECT_NE(regText.find("\r\n" + s.reg + "\r\n"), std::string::npos) << regText;
    }

    // The odd byte of "hit" + 42 is no "B"; as a byte it is found where it lies.
    EXPECT_EQ(find({"hitB", hive}).status, 1);
    const Result bytes = find({"--hex", "74 00 42", hive});
    EXPECT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_NE(bytes.out.find("\n" + evidence + "\\odd sz=\"hit\\x{42}\" [bytes at offset 4]\n"),
              std::string::npos)
        << bytes.out;
}

// --deleted: a key deleted from a real hive, found under its parent's path and marked in
// every format; without --deleted the search is what it always was.
TEST(HiveFind, DeletedKeysAreFoundUnderTheirParentsAndMarkedInEveryFormat) {
    const std::string hive = data::hivePath("Win11-NTUSER.DAT");
    REQUIRE_SHARED_FILE(hive);
    const std::string key = "1363782e-833b-4414-b8d0-fec65f0b291f";
    const std::vector<std::string> base = {"--hkcu", "--mount", "HKCU=" + hive, key};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), base.begin(), base.end());
        return find(extra);
    };
    EXPECT_EQ(with({}).status, 1);
    const std::string path = "HKEY_CURRENT_USER\\System\\GameConfigStore\\Children\\" + key;
    const Result text = with({"--deleted"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n" + path + " [deleted]\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nHKEY_CURRENT_USER\\System\\GameConfigStore\\Children\n"),
              std::string::npos); // its live parent, unmarked
    EXPECT_EQ(with({"--deleted", "--threads", "4"}).out, with({"--deleted", "--threads", "1"}).out);

    const Result json = with({"--deleted", "--json"});
    EXPECT_NE(json.out.find(R"("lastWrite":"2022-02-05T21:05:00.4198700Z","deleted":true,)"
                            R"("offset":692040,"pathComplete":true})"),
              std::string::npos)
        << json.out;
    const Result csv = with({"--deleted", "--format", "csv"});
    EXPECT_TRUE(csv.out.starts_with("path,kind,name,type,size,data,last_write,state\r\n"));
    EXPECT_NE(csv.out.find(path + ",key,,,,,2022-02-05T21:05:00.4198700Z,deleted\r\n"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(
        csv.out, std::regex("\r\nHKEY_CURRENT_USER\\\\System,key,[^\r]*,live\r\n")));
    EXPECT_TRUE(
        with({"--format", "csv"}).out.starts_with("path,kind,name,type,size,data,last_write\r\n"));
    const Result body = with({"--deleted", "--format", "bodyfile"});
    EXPECT_NE(
        body.out.find("0|" + path + " (deleted)|692040|d/dr-xr-xr-x|0|0|0|0|1644095100|0|0\n"),
        std::string::npos)
        << body.out;
}

// A deleted key whose chain of parents breaks sits under its hive's group for them.
TEST(HiveFind, DeletedKeysWithoutAKnownParentSitUnderTheirGroup) {
    const std::string hive = data::hivePath("NTUSER_BAGMRU.DAT");
    REQUIRE_SHARED_FILE(hive);
    const Result r =
        find({"--deleted", "--key-names", "--hkcu", "--mount", "HKCU=" + hive, "--json", "Images"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"text":"HKEY_CURRENT_USER\\(deleted, parent unknown)\\Images"})"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("pathComplete":false})"), std::string::npos);
}
