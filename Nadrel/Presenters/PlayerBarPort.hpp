#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackQueue.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"

#include <optional>

namespace nadrel {

/// What the player bar reads from playback and the actions it sends: the
/// program answers it from the playback coordinator, tests from a fake.
/// Main thread only.
class PlayerBarPort {
public:
    virtual ~PlayerBarPort() = default;

    virtual PlaybackQueue& queue() = 0;
    virtual PlaybackSession::Snapshot snapshot() const = 0;
    virtual std::optional<Album> currentAlbum() const = 0;
    virtual PlaybackOutputStatus outputStatus() const = 0;
    virtual std::optional<PlaybackFormatDisplay> formatDisplay() const = 0;
    virtual bool directOutputEnabled() const = 0;

    virtual void setDirectOutputEnabled(bool enabled) = 0;
    virtual void clearLastDirectOutputFailure() = 0;
    virtual void togglePlayPause() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(double target) = 0;
};

}  // namespace nadrel
