// Registry last-write times: FILETIME values (100 ns units since 1601-01-01 UTC)
// read from and written as ISO 8601 text in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolmark::engine {

// Parses "2024-01-31", "2024-01-31T08:15", "2024-01-31T08:15:30", with optional
// fractional seconds (up to seven digits), a space in place of the "T", and "Z" or an
// offset "+02:00" / "-0500" (a time without one is UTC). Omitted parts are zero.
// nullopt when the text is none of these or names no real time, with why in `err`
// when given.
std::optional<std::uint64_t> parseIsoTime(std::string_view text, std::string* err);

// "2024-01-31T08:15:30Z", with ".1234567" when the time has a fraction of a second.
std::string formatIsoTime(std::uint64_t filetime);

} // namespace tolmark::engine
