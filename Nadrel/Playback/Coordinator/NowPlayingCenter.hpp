#pragma once

#include "Platform/Image/Image.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// The artwork of the now-playing entry: the decoded picture of its album.
/// A desktop that reads covers from files gets it encoded off the main
/// thread, one file per `identifier` (its album, see `identifierOfAlbum`);
/// an artwork without an identifier is not shown there.
struct NowPlayingArtwork {
    std::shared_ptr<const image::Image> image;
    std::string identifier;
    bool operator==(const NowPlayingArtwork&) const = default;

    static std::string identifierOfAlbum(const std::string& serverID, const std::string& albumID) {
        return serverID + "\n" + albumID;
    }
};

/// What the desktop's media controls show about the current track. Absent
/// members are not shown.
struct NowPlayingInfo {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> albumTitle;
    std::optional<double> elapsedSeconds;
    std::optional<double> playbackRate;
    std::optional<double> durationSeconds;
    std::optional<std::string> trackID;
    std::optional<NowPlayingArtwork> artwork;
    /// The album of the entry's track (`NowPlayingArtwork::identifierOfAlbum`):
    /// a cover of that album that arrives late joins whichever of its tracks
    /// the entry shows by then.
    std::optional<std::string> albumIdentifier;
    bool operator==(const NowPlayingInfo&) const = default;
};

enum class NowPlayingPlaybackState { playing, paused, stopped };

/// Which transport controls have something to act on.
struct TransportAvailability {
    bool canPlay = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;
    bool operator==(const TransportAvailability&) const = default;
};

/// The desktop's now-playing service (MPRIS on Linux). Main thread only.
class NowPlayingCenter {
public:
    virtual ~NowPlayingCenter() = default;
    /// None when nothing is published.
    virtual std::optional<NowPlayingInfo> info() const = 0;
    virtual void setInfo(std::optional<NowPlayingInfo> info) = 0;
    virtual NowPlayingPlaybackState playbackState() const = 0;
    virtual void setPlaybackState(NowPlayingPlaybackState state) = 0;
    /// The elapsed time of the info just set is a jump (a seek), not the
    /// course of playing; desktops that are told of jumps are told now.
    virtual void positionJumped() = 0;
    virtual void setTransportAvailability(TransportAvailability availability) = 0;
};

/// The media keys and remote controls of the desktop. Handlers run on the
/// main thread and answer whether the command was handled. `stop` ends
/// playback with the track still shown, at its start.
enum class RemoteCommand { play, pause, nextTrack, previousTrack, stop };

class RemoteCommandCenter {
public:
    virtual ~RemoteCommandCenter() = default;
    virtual void addHandler(RemoteCommand command, std::function<bool()> handler) = 0;
    /// A desktop asks for playback at a position (seconds on the current
    /// track's timeline), already checked against the track's length.
    virtual void addSeekHandler(std::function<bool(double)> handler) = 0;
};

/// An in-memory now-playing centre and command centre: the stand-in when the
/// desktop offers none, and what tests drive.
class MemoryNowPlayingCenter final : public NowPlayingCenter, public RemoteCommandCenter {
public:
    std::optional<NowPlayingInfo> info() const override { return info_; }
    void setInfo(std::optional<NowPlayingInfo> info) override { info_ = std::move(info); }
    NowPlayingPlaybackState playbackState() const override { return state_; }
    void setPlaybackState(NowPlayingPlaybackState state) override { state_ = state; }
    void positionJumped() override { ++jumps_; }
    void setTransportAvailability(TransportAvailability availability) override { availability_ = availability; }
    void addHandler(RemoteCommand command, std::function<bool()> handler) override {
        handlers_.push_back({command, std::move(handler)});
    }
    void addSeekHandler(std::function<bool(double)> handler) override { seekHandlers_.push_back(std::move(handler)); }
    /// Runs every seek handler in order; false when one answered false or
    /// none is registered.
    bool sendSeek(double position) {
        bool all = !seekHandlers_.empty();
        for (auto& handler : seekHandlers_) all = handler(position) && all;
        return all;
    }
    /// How many jumps were announced.
    int jumps() const { return jumps_; }
    TransportAvailability transportAvailability() const { return availability_; }
    /// Runs every handler of the command in order; false when one answered
    /// false or none is registered.
    bool send(RemoteCommand command) {
        bool any = false;
        bool all = true;
        for (auto& [which, handler] : handlers_) {
            if (which != command) continue;
            any = true;
            all = handler() && all;
        }
        return any && all;
    }
    std::vector<RemoteCommand> registeredCommands() const {
        std::vector<RemoteCommand> out;
        for (const auto& entry : handlers_) out.push_back(entry.first);
        return out;
    }

private:
    std::optional<NowPlayingInfo> info_;
    NowPlayingPlaybackState state_ = NowPlayingPlaybackState::stopped;
    std::vector<std::pair<RemoteCommand, std::function<bool()>>> handlers_;
    std::vector<std::function<bool(double)>> seekHandlers_;
    int jumps_ = 0;
    TransportAvailability availability_;
};

}  // namespace nadrel
