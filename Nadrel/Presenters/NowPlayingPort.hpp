#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackQueue.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// What the now-playing view reads from playback and the library and the
/// actions it sends: the program answers it from the view model and its
/// playback coordinator, tests from a fake. Main thread only.
class NowPlayingPort {
public:
    virtual ~NowPlayingPort() = default;

    virtual PlaybackQueue& queue() = 0;
    virtual PlaybackSession::Snapshot snapshot() const = 0;
    /// The album of the current track, when the library knows it.
    virtual std::optional<Album> currentAlbum() const = 0;
    /// The album of any track, when the library knows it.
    virtual std::optional<Album> albumOf(const Track& track) const = 0;
    virtual std::optional<DeliveryKind> deliveryKind() const = 0;
    virtual PlaybackOutputStatus outputStatus() const = 0;
    /// The albums related to `album`, best first, at most 24.
    virtual std::vector<Album> relatedAlbums(const Album& album) const = 0;
    /// The track the published lyrics belong to.
    virtual std::optional<std::string> lyricsTrackID() const = 0;
    virtual std::vector<LyricsDocument> lyricsDocuments() const = 0;

    /// Plays the queue entry at `index`.
    virtual void selectQueue(std::int64_t index) = 0;
    /// Stops playback, empties the queue and shows "Nothing playing".
    virtual void clearQueue() = 0;
    virtual void loadLyrics(const Track& track, const std::optional<Album>& album) = 0;
    /// Asks for a related album's cover; answers a request id for
    /// endRelatedArtwork, 0 when nothing was asked.
    virtual int requestRelatedArtwork(const Album& album) = 0;
    virtual void endRelatedArtwork(int requestID) = 0;
    virtual void togglePlayPause() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(double target) = 0;
};

}  // namespace nadrel
