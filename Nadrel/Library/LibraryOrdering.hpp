#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"

#include <vector>

namespace nadrel {

// The three fixed orders of catalogue lists. Each is a stable sort: elements
// that compare the same keep their input order. "Localized" comparisons use
// the user's collation with numeric digit runs and no regard to case
// (text::localizedStandardCompare); "plain" comparisons are code-point order
// of the canonical compositions. Callable from any thread on a caller-owned list.

/// Disc number, then track number, then title (localized): how an album's
/// tracks are listed and queued.
void sortTracksInAlbumOrder(std::vector<Track>& tracks);

/// Title (localized): flat album lists.
void sortAlbumsByTitle(std::vector<Album>& albums);

/// Year (absent counts as 0), then title in plain order: an artist's
/// discography, oldest first.
void sortAlbumsByYearThenTitle(std::vector<Album>& albums);

/// The positions of `albums` in discography order (the permutation that
/// sortAlbumsByYearThenTitle applies), for callers that sort parallel data.
std::vector<std::size_t> discographyOrder(const std::vector<const Album*>& albums);

}  // namespace nadrel
