/*
 * Selects and orders albums by how recently they were updated, and logs the time from choosing a
 * genre to its grid appearing. Both sorts share newestFirstKey, so they agree on order.
 */
#include "Nadrel/Presenters/LibraryRecency.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Text/LocalCalendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace nadrel {

namespace {

// An album without a date gets minus infinity and so sorts behind those with a finite one; the
// stable sort leaves equal keys in their given order.
double newestFirstKey(const Album& album) {
    return album.updatedAt ? album.updatedAt->referenceSeconds() : -std::numeric_limits<double>::infinity();
}

}  // namespace

void sortAlbumsNewestFirst(std::vector<Album>& albums) {
    std::stable_sort(albums.begin(), albums.end(),
                     [](const Album& a, const Album& b) { return newestFirstKey(a) > newestFirstKey(b); });
}

namespace {

constexpr int kRecentlyAddedDays = 7;

// If no cutoff date could be computed, minus infinity stands in, so no album with a finite date is
// filtered out.
Date cutoffOrDistantPast(const std::optional<Date>& cutoff) {
    return cutoff.value_or(Date::fromReferenceSeconds(-std::numeric_limits<double>::infinity()));
}

}  // namespace

Date recentlyAddedCutoff(Date now) { return cutoffOrDistantPast(text::addingDays(now, -kRecentlyAddedDays)); }

Date recentlyAddedCutoff(Date now, std::string_view timeZoneID) {
    return cutoffOrDistantPast(text::addingDays(now, -kRecentlyAddedDays, timeZoneID));
}

std::vector<Album> recentlyAddedAlbums(const std::vector<Album>& albums, Date cutoff, std::size_t limit) {
    // Right after a first sync every album is recent; only the ones shown
    // are copied.
    std::vector<const Album*> recent;
    for (const auto& album : albums)
        if (album.updatedAt && *album.updatedAt >= cutoff) recent.push_back(&album);
    std::stable_sort(recent.begin(), recent.end(),
                     [](const Album* a, const Album* b) { return newestFirstKey(*a) > newestFirstKey(*b); });
    std::vector<Album> shown;
    // With 500 recent albums and a limit of 12, room is made for 12 and 12 are copied; a limit of
    // 0 gives an empty list.
    shown.reserve(std::min(limit, recent.size()));
    for (std::size_t index = 0; index < recent.size() && index < limit; ++index) shown.push_back(*recent[index]);
    return shown;
}

void logGenreGridAppeared(const std::optional<Date>& since, const Clock& clock) {
    if (!since) return;
    const double elapsed = (clock.wallNow().referenceSeconds() - since->referenceSeconds()) * 1000.0;
    // A NaN would pass through the clamp below and make the integer cast undefined, so non-finite
    // values stop here.
    if (!std::isfinite(elapsed)) return;
    // The bounds lie well inside the range of long long, which keeps the cast defined. Truncation
    // turns 12.9 into 12, and a wall clock set back gives a negative figure.
    const auto ms = static_cast<long long>(std::clamp(std::trunc(elapsed), -9.0e15, 9.0e15));
    if (!isVerboseDiagnosticsEnabled()) return;
    runtimeLog("genres", "grid-appeared ms=" + std::to_string(ms));
}

}  // namespace nadrel
