#pragma once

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
    bool operator==(const TrackMetadata&) const = default;
};

enum class PlaybackStatus { playing, paused, stopped };

/// The remote commands the desktop's media controls send.
enum class Command { play, pause, playPause, next, previous, stop };

/// The player's MPRIS 2 presence on a D-Bus session bus: the objects
/// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
/// /org/mpris/MediaPlayer2, under a well-known name. Incoming calls are
/// answered on the service's own thread; commands go to the handler there
/// (the owner hops to its main thread). Properties are read from a copy the
/// owner updates; each update is announced with PropertiesChanged.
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
    };

    /// Connects, exports the objects and takes the name. None when there is
    /// no bus or the name is taken; the reason is logged.
    static std::unique_ptr<MprisService> start(Options options, std::function<void(Command)> onCommand);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    void setMetadata(std::optional<TrackMetadata> metadata);
    void setPlaybackStatus(PlaybackStatus status);
    /// The position in seconds, read by clients when they ask; not announced.
    void setPosition(double seconds);

    struct Impl;

private:
    explicit MprisService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// A D-Bus object path element made of the text: letters, digits and "_"
/// kept, every other byte written as "_" and two hex digits.
std::string objectPathElement(const std::string& text);

}  // namespace nadrel::mpris
