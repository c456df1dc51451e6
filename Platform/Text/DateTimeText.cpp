#include "Platform/Text/DateTimeText.hpp"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cmath>
#include <memory>
#include <vector>

namespace nadrel::text {
namespace {

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

std::string formatMediumShort(Date date, const char* localeID, const UChar* zone, std::int32_t zoneLength) {
    const double millis = std::floor(date.unixSeconds() * 1000.0);
    if (!std::isfinite(millis)) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, DateFormatCloser> format(
        udat_open(UDAT_SHORT, UDAT_MEDIUM, localeID, zone, zoneLength, nullptr, -1, &status));
    if (U_FAILURE(status) || !format) return {};
    std::vector<UChar> buffer(128);
    std::int32_t length = udat_format(format.get(), millis, buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                      nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        buffer.resize(static_cast<std::size_t>(length) + 1);
        length = udat_format(format.get(), millis, buffer.data(), static_cast<std::int32_t>(buffer.size()), nullptr,
                             &status);
    }
    if (U_FAILURE(status)) return {};
    std::string text(static_cast<std::size_t>(length) * 3 + 1, '\0');
    std::int32_t written = 0;
    u_strToUTF8(text.data(), static_cast<std::int32_t>(text.size()), &written, buffer.data(), length, &status);
    if (U_FAILURE(status)) return {};
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace

std::string mediumDateShortTime(Date date, std::string_view localeID, std::string_view timeZoneID) {
    std::vector<UChar> zone(timeZoneID.size() + 1);
    std::int32_t zoneLength = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(zone.data(), static_cast<std::int32_t>(zone.size()), &zoneLength, timeZoneID.data(),
                  static_cast<std::int32_t>(timeZoneID.size()), &status);
    if (U_FAILURE(status)) return {};
    return formatMediumShort(date, std::string(localeID).c_str(), zone.data(), zoneLength);
}

std::string mediumDateShortTime(Date date) { return formatMediumShort(date, nullptr, nullptr, -1); }

}  // namespace nadrel::text
