#include "Platform/Text/LocalCalendar.hpp"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cmath>
#include <memory>
#include <string>

namespace nadrel::text {
namespace {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using CalendarHandle = std::unique_ptr<UCalendar, CalendarCloser>;

int dayOfYearIn(Date date, const char* localeID, const UChar* zone, std::int32_t zoneLength) {
    const double millis = std::floor(date.unixSeconds() * 1000.0);
    if (!std::isfinite(millis)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    CalendarHandle calendar(ucal_open(zone, zoneLength, localeID, UCAL_DEFAULT, &status));
    if (U_FAILURE(status) || !calendar) return 0;
    ucal_setMillis(calendar.get(), millis, &status);
    const std::int32_t day = ucal_get(calendar.get(), UCAL_DAY_OF_YEAR, &status);
    if (U_FAILURE(status)) return 0;
    return day;
}

}  // namespace

int dayOfYear(Date date, std::string_view localeID, std::string_view timeZoneID) {
    UChar zone[128];
    const std::string zoneText(timeZoneID);
    std::int32_t zoneLength = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(zone, 128, &zoneLength, zoneText.c_str(), static_cast<std::int32_t>(zoneText.size()), &status);
    if (U_FAILURE(status) || zoneLength >= 128) return 0;
    // ICU falls back to "Etc/Unknown" (UTC) for an unknown zone; treat that
    // as unusable rather than silently use UTC.
    UChar canonical[128];
    UBool isSystemID = false;
    ucal_getCanonicalTimeZoneID(zone, zoneLength, canonical, 128, &isSystemID, &status);
    if (U_FAILURE(status) || !isSystemID) return 0;
    return dayOfYearIn(date, std::string(localeID).c_str(), zone, zoneLength);
}

int dayOfYear(Date date) { return dayOfYearIn(date, nullptr, nullptr, 0); }

}  // namespace nadrel::text
