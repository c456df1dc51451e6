#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Media/MediaByteSource.hpp"
#include "Platform/Media/MediaPlayerError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace nadrel::media {

/// What a player reports about its loaded item. Every event carries the
/// generation that the load returned, so an owner can drop events of an
/// item it has replaced.
struct MediaPlayerEvent {
    enum class Kind {
        /// The item is prerolled: its first audio is decoded and waiting.
        ready,
        /// A seek asked for with seek() completed (`finished`) or was
        /// replaced by a newer seek or load (not finished).
        seekCompleted,
        /// The item cannot be played, or it names media held elsewhere (a
        /// redirect). Reported once, and nothing of the item after it, so
        /// a redirect's target never passes for the item.
        failed,
        ended,
    };
    Kind kind = Kind::ready;
    std::uint64_t generation = 0;
    bool finished = false;
    std::shared_ptr<const MediaPlayerError> error;
};

struct MediaPlayerOptions {
    enum class Sink {
        /// The desktop's default audio output.
        automatic,
        /// Discards the audio; `sync` decides whether it keeps real time.
        fake,
        /// Hands the decoded audio to `onCapturedAudio` as interleaved
        /// signed 16-bit samples, for tests that check what was played.
        capture,
    };
    Sink sink = Sink::automatic;
    bool sync = true;
    /// Samples, their channel count and rate, and the position of the first
    /// one in seconds; on the pipeline's streaming thread.
    std::function<void(std::span<const std::int16_t> samples, int channels, int rate, double position)>
        onCapturedAudio;
};

/// One GStreamer playbin, audio only, for the player's whole lifetime. It
/// plays a MediaByteSource fed through an appsrc (a local file too), or a
/// URI of an element the runtime left in place. Control calls
/// come from one owning thread; events are reported on GStreamer's threads
/// through the callback given at construction, which must not call back
/// into the player.
class MediaPlayer {
public:
    using EventHandler = std::function<void(const MediaPlayerEvent&)>;

    MediaPlayer(MediaPlayerOptions options, EventHandler onEvent);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    /// Replaces the item with `uri` and starts prerolling it (paused).
    /// Returns the new generation. The runtime leaves no source element for
    /// files or network addresses, so such a URI fails as an item.
    std::uint64_t loadURI(const std::string& uri);
    /// Replaces the item with a local file (given by path, never by URI
    /// text), which the player reads itself and feeds as a byte source. A
    /// file that cannot be opened, or is no regular file, fails the item at
    /// once: its failed event is reported on the calling thread.
    std::uint64_t loadFile(const std::filesystem::path& file);
    /// Replaces the item with bytes pulled from `source`.
    std::uint64_t loadSource(std::shared_ptr<MediaByteSource> source);
    /// Unloads the item: its source is cancelled and the pipeline stopped.
    void unload();
    /// Makes the current item's byte source end its reads (a read waiting
    /// for a peer included), so that a following unload() or load cannot be
    /// held by a streaming thread inside one. Any thread; never waits.
    void cancelSource();

    void play();
    void pause();

    /// Seconds from the item's start; absent while unknown.
    std::optional<double> position() const;
    /// The item's length in seconds; absent while unknown (a stream without
    /// a known size may never tell it).
    std::optional<double> duration() const;
    /// Starts an accurate flushing seek; false (and no event) when the
    /// pipeline refused it, for instance before the item is ready.
    bool seek(double seconds);

    struct Pipeline;

private:
    /// The pipeline's position, or its length, in seconds.
    std::optional<double> queryTime(bool length) const;
    std::uint64_t replaceItem(const std::string& uri, std::shared_ptr<MediaByteSource> source);
    /// A new item that failed before the pipeline saw it.
    std::uint64_t failUnopened(const MediaPlayerError& failure);

    std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace nadrel::media
