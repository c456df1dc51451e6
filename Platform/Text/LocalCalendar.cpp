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

std::optional<Date> addingDaysIn(Date date, int days, const UChar* zone, std::int32_t zoneLength) {
    const double millis = std::floor(date.unixSeconds() * 1000.0);
    if (!std::isfinite(millis)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    CalendarHandle calendar(ucal_open(zone, zoneLength, "en_US@calendar=gregorian", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status) || !calendar) return std::nullopt;
    ucal_setMillis(calendar.get(), millis, &status);
    ucal_add(calendar.get(), UCAL_DATE, days, &status);
    const double result = ucal_getMillis(calendar.get(), &status);
    if (U_FAILURE(status) || !std::isfinite(result)) return std::nullopt;
    return Date::fromUnixSeconds(result / 1000.0);
}

/// The zone's name as UTF-16, or false when it is no zone ICU knows (ICU
/// would otherwise fall back to "Etc/Unknown", that is UTC, in silence).
bool knownZone(std::string_view timeZoneID, UChar (&zone)[128], std::int32_t& zoneLength) {
    const std::string zoneText(timeZoneID);
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(zone, 128, &zoneLength, zoneText.c_str(), static_cast<std::int32_t>(zoneText.size()), &status);
    if (U_FAILURE(status) || zoneLength >= 128) return false;
    UChar canonical[128];
    UBool isSystemID = false;
    ucal_getCanonicalTimeZoneID(zone, zoneLength, canonical, 128, &isSystemID, &status);
    return !U_FAILURE(status) && isSystemID;
}

}  // namespace

std::optional<Date> addingDays(Date date, int days, std::string_view timeZoneID) {
    UChar zone[128];
    std::int32_t zoneLength = 0;
    if (!knownZone(timeZoneID, zone, zoneLength)) return std::nullopt;
    return addingDaysIn(date, days, zone, zoneLength);
}

std::optional<Date> addingDays(Date date, int days) { return addingDaysIn(date, days, nullptr, 0); }

int dayOfYear(Date date, std::string_view localeID, std::string_view timeZoneID) {
    UChar zone[128];
    std::int32_t zoneLength = 0;
    if (!knownZone(timeZoneID, zone, zoneLength)) return 0;
    return dayOfYearIn(date, std::string(localeID).c_str(), zone, zoneLength);
}

int dayOfYear(Date date) { return dayOfYearIn(date, nullptr, nullptr, 0); }

}  // namespace nadrel::text
