#pragma once

#include "Platform/Time/Date.hpp"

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

}  // namespace nadrel::text
