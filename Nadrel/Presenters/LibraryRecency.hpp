#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Time/Date.hpp"

#include <optional>
#include <vector>

namespace nadrel {

/// Sorts in place, newest `updatedAt` first; stable, and an album without a
/// date counts as the earliest, so it goes last.
void sortAlbumsNewestFirst(std::vector<Album>& albums);

/// "[genres] grid-appeared ms=<whole ms since `since`>", written only while
/// verbose diagnostics are on; nothing without a selection time.
void logGenreGridAppeared(const std::optional<Date>& since, const Clock& clock = SteadyClock::shared());

}  // namespace nadrel
