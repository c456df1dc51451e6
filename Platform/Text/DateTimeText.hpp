#pragma once

#include "Platform/Time/Date.hpp"

#include <string>
#include <string_view>

namespace nadrel::text {

/// The date in the medium date style and the time in the short style of a
/// locale (ICU), in an IANA time zone, for example "Dec 16, 2026, 4:07 PM".
/// Empty when ICU cannot format it (an unusable locale or zone, a date that
/// is not finite).
std::string mediumDateShortTime(Date date, std::string_view localeID, std::string_view timeZoneID);

/// The same in the user's current locale and the system's time zone.
std::string mediumDateShortTime(Date date);

}  // namespace nadrel::text
