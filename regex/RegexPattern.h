// Regular expressions (PCRE2, compiled with its JIT) as a pattern the scan
// matches in place of its search text. A target of its own, so the engine
// needs no pattern library and a build without PCRE2 still has the rest.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/TextPattern.h"

namespace tolmark::regex {

class RegexPattern final : public engine::TextPattern {
public:
    // Compiles `pattern` (UTF-8; case-insensitive unless `matchCase`). Null on an
    // error, with one line naming the problem and its position in `err` when given.
    static std::unique_ptr<RegexPattern> compile(std::string_view pattern, bool matchCase,
                                                 std::string* err);
    ~RegexPattern() override;
    RegexPattern(const RegexPattern&) = delete;
    RegexPattern& operator=(const RegexPattern&) = delete;

    std::size_t find(std::string_view text, std::size_t& matchLength) const override;
    std::size_t minLength() const override { return m_minLength; }
    // Shares the compiled pattern, which PCRE2 lets threads match with at once, each
    // with match data of its own.
    std::unique_ptr<engine::TextPattern> clone() const override;

private:
    struct Code;
    struct Match;
    RegexPattern(std::shared_ptr<const Code> code, std::unique_ptr<Match> match);

    std::shared_ptr<const Code> m_code;
    std::unique_ptr<Match> m_match;
    std::size_t m_minLength = 0;
};

} // namespace tolmark::regex
