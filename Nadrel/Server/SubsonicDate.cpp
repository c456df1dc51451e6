/*
 * Turns a JSON date value into an instant. A number is taken directly as seconds since 1970; a
 * text goes through a fixed-position parser that checks each field, converts the calendar date to
 * a day count and subtracts the zone offset. The parser reports failure as an empty optional, and
 * only the decoder turns that into an exception.
 */
#include "Nadrel/Server/SubsonicDate.hpp"

#include <cstdint>

namespace nadrel {

namespace {

// Reads exactly `count` ASCII digits, with no sign or space allowed; `out` is written only on
// success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080;
    // their sum less 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text, bool allowFraction) {
    int year, month, day, hour, minute, second;
    // The length test must come first: it keeps the fixed indexes up to 16 in range.
    if (text.size() < 19 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it as an array index. A leap second (":60") and
    // hour 24 are refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        if (!allowFraction) return std::nullopt;
        ++at;
        double scale = 0.1;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point needs at least one digit after it.
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at == text.size()) {
        // No zone: the servers that omit it mean UTC.
    } else if (text[at] == 'Z' && at + 1 == text.size()) {
        // Requiring exactly six remaining characters refuses trailing text and keeps `at + 3` in
        // range.
        ++at;
    } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size()) {
        int offsetHours, offsetMinutes;
        if (!digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' || !digits(text, at + 4, 2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time minus offset gives UTC: 23:13:20+01:00 becomes 22:13:20.
    const double unix = static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return Date::fromUnixSeconds(unix + fraction);
}

SubsonicDate SubsonicDate::decode(const json::Json& value) {
    // A number past a double's range is no instant: it fails as a bad date does.
    if (value.is_number()) return SubsonicDate{Date::fromUnixSeconds(json::decode<double>(value, "date"))};
    const auto text = json::decode<std::string>(value, "date");
    if (auto date = parseInternetDateTime(text, false)) return SubsonicDate{*date};
    if (auto date = parseInternetDateTime(text, true)) return SubsonicDate{*date};
    throw json::DecodingError("Unsupported Subsonic date: " + text);
}

}  // namespace nadrel
