#pragma once

#include "Platform/Time/Date.hpp"

#include <optional>
#include <string_view>

namespace nadrel::text {

/// The ordinal of the date's day within its year (1 on the first day) in the
/// calendar of a locale ("@calendar=" keywords honoured) and an IANA time
/// zone. Returns 0 when the calendar gives no ordinal (an unusable locale or
/// zone, or a date outside the calendar's range).
int dayOfYear(Date date, std::string_view localeID, std::string_view timeZoneID);

/// The same in the user's current calendar: the default locale and the
/// system's time zone.
int dayOfYear(Date date);

/// The date `days` calendar days from `date` (negative: earlier) at the same
/// wall-clock time in the Gregorian calendar of an IANA time zone, so a day
/// across a daylight-saving change is 23 or 25 hours long. None when the
/// zone is unusable or the result is outside the calendar's range.
std::optional<Date> addingDays(Date date, int days, std::string_view timeZoneID);

/// The same in the system's time zone.
std::optional<Date> addingDays(Date date, int days);

}  // namespace nadrel::text
