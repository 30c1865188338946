#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arguments/OptionTable.h"

namespace tolmark::arguments {
namespace {

// What a small table's options set, written out in the order they were given.
struct Seen {
    std::string log;
};

std::vector<Option<Seen>> table() {
    const auto record = [](Seen& s, std::string_view name, const std::string& value,
                           std::string* err) {
        if (value == "bad") {
            *err = std::string(name) + ": bad";
            return false;
        }
        s.log += std::string(name) + "(" + value + ")";
        return true;
    };
    return {
        {{}, {}, "Heading:\n", {}},
        {{"-q", "--quiet"}, {}, "say less", record},
        {{"--size"}, "N", "the size", record},
    };
}

TEST(OptionTable, ParsesOptionsValuesAndOperands) {
    const struct {
        std::vector<std::string> args;
        std::string log;
        std::string error; // empty: the line is read whole
    } cases[] = {
        {{"a", "-q", "--quiet", "b"}, "[a]-q()--quiet()[b]", ""},
        {{"--size", "3", "--size=4", "--size="}, "--size(3)--size(4)--size()", ""},
        // A value is the next word whatever it looks like.
        {{"--size", "--quiet"}, "--size(--quiet)", ""},
        // "-", the empty word and every word after "--" are operands.
        {{"-", "", "--", "--quiet", "--"}, "[-][][--quiet][--]", ""},
        {{"--size"}, "", "option --size needs a value"},
        {{"--quiet=1"}, "", "unknown option '--quiet=1'"},
        {{"--sizes", "1"}, "", "unknown option '--sizes'"},
        {{"-qq"}, "", "unknown option '-qq'"},
        // The first mistake is the one told, and nothing after it is read.
        {{"--size=bad", "--nope"}, "", "--size: bad"},
        {{"a", "--nope", "--size"}, "[a]", "unknown option '--nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Seen seen;
        std::string error;
        const bool read = parseCommandLine<Seen>(
            table(), c.args, seen, [](Seen& s, const std::string& w) { s.log += "[" + w + "]"; },
            &error);
        EXPECT_EQ(read, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(seen.log, c.log);
    }
}

TEST(OptionTable, LaysOutHelpRows) {
    EXPECT_EQ(helpOf(table()), "Heading:\n"
                               "  -q, --quiet            say less\n"
                               "  --size N               the size\n");
    // Further lines go under the first; a left column as wide as the padding or wider
    // is followed by three spaces; a row without help is its left column alone.
    EXPECT_EQ(helpRow("--x", "one\ntwo"), "  --x                    one\n"
                                          "                         two\n");
    EXPECT_EQ(helpRow("--twenty-two-chars-abc", "h"), "  --twenty-two-chars-abc h\n");
    EXPECT_EQ(helpRow("--twenty-three-chars-ab", "h"), "  --twenty-three-chars-ab   h\n");
    EXPECT_EQ(helpRow("--a  --b", ""), "  --a  --b\n");
}

} // namespace
} // namespace tolmark::arguments
