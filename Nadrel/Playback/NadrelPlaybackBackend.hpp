#pragma once

#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackSignalPath.hpp"
#include "Nadrel/Playback/RangeFailure.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nadrel {

class PCMSource;

/// The outcome of preparing the first audio of a timeline: the position
/// (seconds on the backend's own timeline, never negative) from which audio
/// will start, or the failure: a PlaybackPreparationError, the media
/// library's item error, or CancellationError when a newer preparation or
/// item replaced this one.
struct TimelinePreparation {
    double startPosition = 0;
    std::exception_ptr error;

    bool succeeded() const noexcept { return !error; }
};

/// The one contract through which the playback coordinator drives audio
/// output. Two implementations exist: the standard backend on the desktop
/// media framework and the exclusive backend that owns an output device.
///
/// Every member is used on the main thread, and every callback runs there:
/// a backend whose media library reports on its own threads posts to the
/// main thread before calling back. Loads report no error directly; a failed
/// or refused item is reported through onItemFailure.
class NadrelPlaybackBackend {
public:
    virtual ~NadrelPlaybackBackend() = default;

    /// The loaded item failed; the error is the media library's when it gave one.
    std::function<void(std::exception_ptr)> onItemFailure;
    /// Playback stalled waiting for data.
    std::function<void()> onPlaybackStall;
    /// The loaded item played to its end.
    std::function<void()> onPlaybackEnded;
    /// Periodic position in seconds on the backend's own timeline.
    std::function<void(double)> onTimeUpdate;
    /// The output status changed (the standard backend stores it and never calls it).
    std::function<void(const PlaybackOutputStatus&)> onOutputStatusChanged;
    /// The signal path changed (the standard backend keeps no path and never calls it).
    std::function<void(const std::optional<PlaybackSignalPath>&)> onSignalPathChanged;

    /// Position on the backend's own timeline in seconds; never negative, 0 when unknown.
    virtual double currentTime() const = 0;
    /// The loaded item's length in seconds on the backend's own timeline,
    /// once the media has told it; none before that and without an item.
    virtual std::optional<double> duration() const { return std::nullopt; }
    virtual PlaybackOutputStatus outputStatus() const = 0;
    /// The last failure of the backend's byte-range loader, if it has one.
    virtual std::optional<RangeFailure> lastRangeFailure() const = 0;

    /// A remote original file, read by HTTP byte ranges with the headers.
    virtual void loadDirectStream(const std::string& url, const CustomHTTPHeaders& headers) = 0;
    /// A stream the server transcodes.
    virtual void loadTranscodedStream(const std::string& url, const CustomHTTPHeaders& headers) = 0;
    virtual void loadLocalFile(const std::filesystem::path& file) = 0;
    /// Hands a decoded PCM source to the backend; true when the backend took it.
    virtual bool startPCMSource(std::shared_ptr<PCMSource> source) = 0;

    virtual void play() = 0;
    /// Pauses output, keeping the item and position.
    virtual void pause() = 0;
    /// Stops output and unloads the item.
    virtual void stop() = 0;

    /// Makes the first audio at `position` (seconds on the backend's own
    /// timeline) ready, then calls `completion` once on the main thread.
    /// Only this member fails; see TimelinePreparation.
    virtual void prepareFirstTimelinePCM(double position, std::function<void(TimelinePreparation)> completion) = 0;
    /// Loads the current item again from its source, as a new item at its
    /// start, so a pipeline stuck in a read lets go of it; a preparation
    /// then moves it to where it stood. False (and nothing changes) when the
    /// backend holds no item it can load again.
    virtual bool reopenItem() { return false; }

protected:
    NadrelPlaybackBackend() = default;
    NadrelPlaybackBackend(const NadrelPlaybackBackend&) = delete;
    NadrelPlaybackBackend& operator=(const NadrelPlaybackBackend&) = delete;
};

}  // namespace nadrel
