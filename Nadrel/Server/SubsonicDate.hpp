#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"

#include <optional>
#include <string_view>

namespace nadrel {

/// A point in time as a Subsonic server sends it: a number of seconds since
/// 1970, or an ISO 8601 date-time text ("2023-11-14T22:13:20Z", with an
/// offset such as "+01:00", with or without fractional seconds). Many
/// servers write the text without a zone ("2026-12-16T07:26:51"); that
/// reads as UTC, so one such date never fails a whole album page.
struct SubsonicDate {
    Date date;

    /// Throws json::DecodingError; a text no form accepts fails with
    /// "Unsupported Subsonic date: " and the text.
    static SubsonicDate decode(const json::Json& value);
    bool operator==(const SubsonicDate&) const = default;
};

/// Parses "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]"; with
/// `allowFraction` false a fraction is refused. None for anything else.
std::optional<Date> parseInternetDateTime(std::string_view text, bool allowFraction);

}  // namespace nadrel
