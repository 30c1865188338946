#include "FileTime.h"

#include <cstdio>

#include "registry/Notice.h"

namespace tolmark::engine {

namespace {

constexpr std::int64_t TicksPerSecond = 10000000;
constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : Days[m - 1];
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return true;
}

bool take(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// 'text' and what is wrong with it. Appended piece by piece: GCC 12 warns about "'" +
// std::string(...) at -O3 (a false -Wrestrict).
std::string quoted(std::string_view text, std::string_view why) {
    std::string line = "'";
    line.append(text);
    line += '\'';
    line.append(why);
    return line;
}

} // namespace

std::optional<std::uint64_t> parseIsoTime(std::string_view text, std::string* err) {
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0; // in 100 ns units
    auto bad = [&]() -> std::optional<std::uint64_t> {
        registry::failure(err, quoted(text, " is not a time like 2024-01-31 or "
                                            "2024-01-31T08:15:30Z (ISO 8601, UTC)"));
        return std::nullopt;
    };
    if (!digits(text, pos, 4, year) || !take(text, pos, '-') || !digits(text, pos, 2, month) ||
        !take(text, pos, '-') || !digits(text, pos, 2, day)) {
        return bad();
    }
    if (take(text, pos, 'T') || take(text, pos, 't') || take(text, pos, ' ')) {
        if (!digits(text, pos, 2, hour) || !take(text, pos, ':') || !digits(text, pos, 2, minute)) {
            return bad();
        }
        if (take(text, pos, ':')) {
            if (!digits(text, pos, 2, second)) {
                return bad();
            }
            if (take(text, pos, '.') || take(text, pos, ',')) {
                std::int64_t scale = TicksPerSecond;
                std::size_t count = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    if (++count > 7) {
                        return bad();
                    }
                    scale /= 10;
                    fraction += (text[pos++] - '0') * scale;
                }
                if (count == 0) {
                    return bad();
                }
            }
        }
    }
    std::int64_t offsetMinutes = 0;
    const bool utc = take(text, pos, 'Z') || take(text, pos, 'z');
    if (!utc && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool west = text[pos++] == '-';
        unsigned oh = 0, om = 0;
        if (!digits(text, pos, 2, oh)) {
            return bad();
        }
        take(text, pos, ':');
        if (!digits(text, pos, 2, om) || oh > 23 || om > 59) {
            return bad();
        }
        offsetMinutes = (west ? -1 : 1) * static_cast<std::int64_t>(oh * 60 + om);
    }
    if (pos != text.size() || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return bad();
    }
    const std::int64_t seconds = (daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                  minute * 60 + second - offsetMinutes * 60) +
                                 SecondsFrom1601To1970;
    if (seconds < 0) {
        registry::failure(err, quoted(text, " lies before 1601, where registry times begin"));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(seconds * TicksPerSecond + fraction);
}

std::string formatIsoTime(std::uint64_t filetime) {
    const auto ticks = static_cast<std::int64_t>(filetime / TicksPerSecond);
    const auto fraction = static_cast<unsigned>(filetime % TicksPerSecond);
    const std::int64_t unixSeconds = ticks - SecondsFrom1601To1970;
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buffer[48];
    const auto hour = static_cast<int>(rest / 3600);
    const auto minute = static_cast<int>(rest / 60 % 60);
    const auto second = static_cast<int>(rest % 60);
    if (fraction == 0) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<long long>(y), m, d, hour, minute, second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%07uZ",
                      static_cast<long long>(y), m, d, hour, minute, second, fraction);
    }
    return buffer;
}

} // namespace tolmark::engine
