#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nadrel::mpris {

/// What the desktop shows about the current track.
struct TrackMetadata {
    std::string trackID;  // any text; made into a valid object path
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    std::optional<double> lengthSeconds;
    /// A URL of the cover the desktop can read (a file:// URL); empty: none.
    std::string artURL;
    bool operator==(const TrackMetadata&) const = default;
};

enum class PlaybackStatus { playing, paused, stopped };

/// The remote commands the desktop's media controls send.
enum class Command { play, pause, playPause, next, previous, stop };

/// What the player can do now; the desktop greys out the rest.
struct Capabilities {
    bool canPlay = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;
    bool operator==(const Capabilities&) const = default;
};

/// The player's MPRIS 2 presence on a D-Bus session bus: the objects
/// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
/// /org/mpris/MediaPlayer2, under a well-known name. Incoming calls are
/// answered on the service's own thread; commands go to the handler there
/// (the owner hops to its main thread). Properties are read from a copy the
/// owner updates; each update is announced with PropertiesChanged.
///
/// Position is not announced (clients extrapolate it from the rate): the
/// service keeps the last position with the moment and rate it was set and
/// answers reads from them. Seek and SetPosition are checked here (a foreign
/// track id, a position outside the track, or no track: nothing happens) and
/// reach the owner as an absolute target; a Seek past the end is Next.
///
/// Thread-safe.
class MprisService {
public:
    struct Options {
        std::string busName = "org.mpris.MediaPlayer2.nadrel";
        std::string identity = "Nadrel";
        std::string desktopEntry = "nadrel";
        /// Empty: the session bus of the environment.
        std::string busAddress;
        /// Extrapolates the position; absent: the steady clock.
        const Clock* clock = nullptr;
    };

    /// Connects, exports the objects and takes the name. None when there is
    /// no bus or the name is taken; the reason is logged.
    /// `onSeek` receives the target position in seconds of a checked Seek or
    /// SetPosition.
    static std::unique_ptr<MprisService> start(Options options, std::function<void(Command)> onCommand,
                                               std::function<void(double)> onSeek = {});
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    void setMetadata(std::optional<TrackMetadata> metadata);
    void setPlaybackStatus(PlaybackStatus status);
    /// Both at once: what changed of the two goes out in one
    /// PropertiesChanged, so a new track is one change with its status.
    void setMetadataAndStatus(std::optional<TrackMetadata> metadata, PlaybackStatus status);
    /// The position in seconds now and the rate it moves at (1 playing, 0
    /// standing still), read by clients when they ask; not announced.
    void setPosition(double seconds, double rate);
    /// The position in seconds now, extrapolated from the last one set.
    double position() const;
    /// The position jumped (a seek): sets it and emits Seeked.
    void seeked(double seconds, double rate);
    /// Announces the members that changed.
    void setCapabilities(Capabilities capabilities);

    struct Impl;

private:
    explicit MprisService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// A D-Bus object path element made of the text: letters, digits and "_"
/// kept, every other byte written as "_" and two hex digits.
std::string objectPathElement(const std::string& text);

/// The object path of a track id as Metadata shows it (mpris:trackid).
std::string trackObjectPath(const std::string& trackID);

}  // namespace nadrel::mpris
