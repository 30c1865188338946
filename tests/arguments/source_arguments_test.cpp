#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "arguments/SourceArguments.h"
#include "support/Notices.h"
#include "support/TestFolder.h"

namespace tolmark::arguments {
namespace {

using registry::OpenedRegistry;
using registry::Source;

// A command line that only names sources, read through the source options' rows:
// every word that is not an option names a source.
struct Parsed {
    SourceArguments arguments;
    std::string error;
};

Parsed parseAll(const std::vector<std::string>& args) {
    Parsed parsed;
    const auto operand = [](SourceArguments& into, const std::string& word) {
        addSource(into, word);
    };
    if (parseCommandLine<SourceArguments>(sourceOptions(), args, parsed.arguments, operand,
                                          &parsed.error)) {
        checkSourceArguments(parsed.arguments, &parsed.error);
    }
    return parsed;
}

std::string describe(const SourceArguments& a) {
    std::string out;
    for (const Source& s : a.sources) {
        out += (s.mountKey ? *s.mountKey + "=" : std::string()) + s.path + ";";
    }
    if (a.options.user) {
        out += "user " + *a.options.user + ";";
    }
    if (a.options.sample) {
        out += "sample;";
    }
    if (!a.options.applyLogs) {
        out += "no logs;";
    }
    return out;
}

TEST(SourceArguments, EveryFormOfTheSourceOptions) {
    const struct {
        std::vector<std::string> args;
        std::string parsed; // sources in order, then the options
        std::string error;
    } cases[] = {
        {{"a.reg", "HIVE", "disk/"}, "a.reg;HIVE;disk/;", ""},
        {{"-"}, "-;", ""},
        {{"--mount", "HKCU=NTUSER.DAT"}, "HKCU=NTUSER.DAT;", ""},
        {{"--mount=HKLM\\Soft=a=b.hiv", "x.reg"}, "HKLM\\Soft=a=b.hiv;x.reg;", ""},
        {{"--mount", "HKCU=-"}, "HKCU=-;", ""},
        {{"disk", "--user", "alice"}, "disk;user alice;", ""},
        {{"--user=Bob Smith", "disk"}, "disk;user Bob Smith;", ""},
        {{"--sample"}, "sample;", ""},
        {{"SYSTEM", "--no-logs"}, "SYSTEM;no logs;", ""},
        {{"--mount"}, "", "option --mount needs a value"},
        {{"--mount", "NTUSER.DAT"}, "", "--mount needs KEY=FILE, got 'NTUSER.DAT'"},
        {{"--mount="}, "", "--mount needs KEY=FILE, got ''"},
        {{"--user"}, "", "option --user needs a value"},
        {{"--user="}, "", "--user needs a user name"},
        {{"--sample", "a.reg"}, "", "--sample cannot be combined with other sources"},
        {{"--mount", "HKCU=x", "--sample"}, "", "--sample cannot be combined with other sources"},
        {{"-", "a.reg", "--mount", "HKCU=-"}, "", "standard input (-) can be named only once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed parsed = parseAll(c.args);
        EXPECT_EQ(parsed.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(describe(parsed.arguments), c.parsed);
        }
    }
}

TEST(SourceArguments, OtherOptionsAreNotSourceOptions) {
    // Words that begin like a source option are left to the program's own rows.
    for (const char* word : {"--sampler", "--mounted", "--user-name", "--hkcu", "--root",
                             "--no-logs=1", "--sample=yes"}) {
        std::string_view spelling;
        const char* value = nullptr;
        EXPECT_EQ(findOption(sourceOptions(), word, spelling, value), nullptr) << word;
    }
}

// The notes opening `arguments` (with `defaults`) says; the opening must succeed.
std::vector<std::string> notesOpening(const SourceArguments& arguments,
                                      const std::vector<Source>& defaults, OpenedRegistry& opened) {
    std::string error;
    EXPECT_TRUE(openSourceArguments(arguments, opened, &error, defaults)) << error;
    EXPECT_TRUE(opened.registry);
    return tolmark::testing::messagesOf(opened.notices, registry::Notice::Kind::Note);
}

TEST(SourceArguments, NoSourceNamedOpensTheDefaultsAndSaysSo) {
    // --sample is a named source everywhere: the sample, with nothing chosen for the user.
    SourceArguments sample;
    sample.options.sample = true;
    OpenedRegistry named;
    EXPECT_TRUE(notesOpening(sample, {}, named).empty());
    EXPECT_FALSE(named.chosenByDefault);
    EXPECT_EQ(named.description, "the sample registry");

    OpenedRegistry fallback;
    const std::vector<std::string> fallbackNotes = notesOpening({}, {}, fallback);
    EXPECT_TRUE(fallback.chosenByDefault);
    ASSERT_EQ(fallbackNotes.size(), 1u);
    EXPECT_NE(fallbackNotes[0].find("bundled sample registry"), std::string::npos);

    const tolmark::testing::TestFolder folder("tolmark-default-prefix");
    const std::filesystem::path& prefix = folder.path();
    std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n;; All keys relative to "
                                            "\\\\Machine\n\n[Software\\\\Wine] 1\n";
    OpenedRegistry wine;
    const std::vector<std::string> wineNotes =
        notesOpening({}, {{prefix.string(), std::nullopt}}, wine);
    std::filesystem::remove_all(prefix);
    EXPECT_TRUE(wine.chosenByDefault);
    ASSERT_EQ(wineNotes.size(), 1u);
    EXPECT_NE(wineNotes[0].find("the Wine prefix " + prefix.string()), std::string::npos)
        << wineNotes[0];
}

} // namespace
} // namespace tolmark::arguments
