#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/FindOptions.h"

namespace tolmark::cli {
namespace {

// Every word of --help that spells an option: "-h", "--value-data", "--format" ...
std::set<std::string> optionsNamedIn(const std::string& help) {
    std::set<std::string> named;
    const std::regex option(R"((?:^|[\s,(])(--?[a-z][a-z0-9-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        named.insert((*it)[1].str());
    }
    return named;
}

// The left columns of --help's rows: what each row names before its description.
std::vector<std::string> leftColumns(const std::string& help) {
    std::vector<std::string> columns;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  -")) {
            columns.push_back(line.substr(2, line.find("   ") - 2));
        }
    }
    return columns;
}

TEST(FindOptions, HelpAndParserAgree) {
    const std::string help = usage();
    const std::set<std::string> named = optionsNamedIn(help);
    // The words are found: the short help, the grouped roots, those in running text.
    ASSERT_TRUE(named.contains("-h") && named.contains("--hkdd") && named.contains("--csv-raw"))
        << help;
    // Each option the help names, alone or with a value, is one the parser knows.
    for (const std::string& word : named) {
        SCOPED_TRACE(word);
        Arguments a;
        std::string error;
        parseArguments({word, "x"}, a, &error);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
    }
    // Each spelling the parser takes is in the left column of a row of its own.
    const std::vector<std::string> columns = leftColumns(help);
    for (const auto& option : findOptions()) {
        for (std::string_view name : option.names) {
            SCOPED_TRACE(std::string(name));
            EXPECT_TRUE(named.contains(std::string(name)));
            const std::regex word("(^|[ ,])" + std::string(name) + "($|[ ,])");
            EXPECT_TRUE(std::any_of(columns.begin(), columns.end(), [&](const std::string& c) {
                return std::regex_search(c, word);
            }));
        }
    }
}

TEST(FindOptions, WordsThatAreNoOptionOfTheTableAreRefused) {
    for (const char* word : {"--Hkcu", "--HKCU", "--help=1", "--json=x", "--key-name", "--roots"}) {
        Arguments a;
        std::string error;
        EXPECT_FALSE(parseArguments({word, "x"}, a, &error)) << word;
        EXPECT_EQ(error, "unknown option '" + std::string(word) + "'");
    }
}

} // namespace
} // namespace tolmark::cli
