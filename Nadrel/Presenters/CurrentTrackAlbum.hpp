#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/Track.hpp"

#include <optional>

namespace nadrel {

/// The album of the presentation whose id and server id equal the track's
/// album id and server id; none without a track, a presentation or such an
/// album. The player bar and the now-playing view share this lookup.
std::optional<Album> currentTrackAlbum(const LibraryPresentationSnapshot* presentation, const Track* track);

}  // namespace nadrel
