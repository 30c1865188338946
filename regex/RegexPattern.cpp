#include "RegexPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "registry/Notice.h"

namespace tolmark::regex {

struct RegexPattern::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

struct RegexPattern::Match {
    pcre2_match_data* data = nullptr;
    ~Match() { pcre2_match_data_free(data); }
};

RegexPattern::RegexPattern(std::shared_ptr<const Code> code, std::unique_ptr<Match> match)
    : m_code(std::move(code)), m_match(std::move(match)) {
    std::uint32_t length = 0;
    if (pcre2_pattern_info(m_code->code, PCRE2_INFO_MINLENGTH, &length) == 0) {
        m_minLength = length;
    }
}

RegexPattern::~RegexPattern() = default;

std::unique_ptr<engine::TextPattern> RegexPattern::clone() const {
    auto match = std::make_unique<Match>();
    match->data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    if (match->data == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<RegexPattern>(new RegexPattern(m_code, std::move(match)));
}

std::unique_ptr<RegexPattern> RegexPattern::compile(std::string_view pattern, bool matchCase,
                                                    std::string* err) {
    // Names and data are UTF-8, but raw data shown as it is may hold any bytes:
    // invalid sequences simply never match instead of failing the search.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!matchCase) {
        options |= PCRE2_CASELESS;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_unique<Code>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &code, &offset, nullptr);
    if (compiled->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        registry::failure(err, "bad regular expression at position " + std::to_string(offset) +
                                   ": " + reinterpret_cast<const char*>(message));
        return nullptr;
    }
    // The JIT may be unavailable (some platforms, or memory that cannot be made
    // executable): the interpreter gives the same answers, only slower.
    compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
    auto match = std::make_unique<Match>();
    match->data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
    if (match->data == nullptr) {
        registry::failure(err, "out of memory for the regular expression");
        return nullptr;
    }
    return std::unique_ptr<RegexPattern>(new RegexPattern(std::move(compiled), std::move(match)));
}

std::size_t RegexPattern::find(std::string_view text, std::size_t& matchLength) const {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc =
        m_code->jit
            ? pcre2_jit_match(m_code->code, subject, text.size(), 0, 0, m_match->data, nullptr)
            : pcre2_match(m_code->code, subject, text.size(), 0, 0, m_match->data, nullptr);
    if (rc < 0) {
        matchLength = 0;
        return std::string_view::npos;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_match->data);
    // \K can put the start after the end; such a match is taken as empty.
    const std::size_t start = ovector[0];
    matchLength = ovector[1] > ovector[0] ? ovector[1] - ovector[0] : 0;
    return start;
}

} // namespace tolmark::regex
