#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Time/Date.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace nadrel {

/// Sorts in place, newest `updatedAt` first; stable, and an album without a
/// date counts as the earliest, so it goes last.
void sortAlbumsNewestFirst(std::vector<Album>& albums);

/// The start of "recently added": seven calendar days before `now` at the
/// same wall-clock time in the system's time zone (or the named one), or the
/// most distant past when the calendar cannot tell.
Date recentlyAddedCutoff(Date now);
Date recentlyAddedCutoff(Date now, std::string_view timeZoneID);

/// The albums updated at or after `cutoff`, newest first; albums with the
/// same date keep their order, and an album without a date is never recent.
/// Dates after now count as recent (they sort first). At most `limit`.
std::vector<Album> recentlyAddedAlbums(const std::vector<Album>& albums, Date cutoff,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());

/// "[genres] grid-appeared ms=<whole ms since `since`>", written only while
/// verbose diagnostics are on; nothing without a selection time.
void logGenreGridAppeared(const std::optional<Date>& since, const Clock& clock = SteadyClock::shared());

}  // namespace nadrel
