#pragma once

#include "Nadrel/Playback/DirectRangeResourceLoader.hpp"
#include "Nadrel/Playback/Gst/PlaybackStallWatchdog.hpp"
#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/SerialQueue.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Media/MediaPlayer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace nadrel {

/// The standard playback backend: one GStreamer playbin for the backend's
/// lifetime, playing to the desktop's mixer, so its output status is always
/// standard. Local files are read by the program and fed as bytes; a direct
/// stream is pulled through the byte-range loader with a read-ahead window
/// (the stream's address and headers never reach the pipeline); a
/// transcoded stream is fed from one GET. The pipeline's reports arrive on
/// its own threads and are carried to the main executor before any
/// callback runs. A failed item's pipeline is stopped at once, so nothing
/// it opened is held until the next item.
///
/// The main thread never calls into GStreamer: loads, state changes, seeks,
/// position queries and teardown run in order on a control thread of their
/// own, because any of them can wait on a streaming thread that waits on a
/// read. The main thread keeps the last position the control thread
/// reported, and cancels a byte source itself before it asks for an unload.
/// An item that is not prerolled within its first-audio budget (5 s for a
/// local file, 20 s for a stream) fails with firstPCMTimedOut, so a source
/// that never produces data is not waited for in silence.
///
/// Every 0.5 s while playback is asked for, the position goes to
/// onTimeUpdate, and a watchdog reports a position that stopped moving
/// (onPlaybackStall, once per stall), because a pipeline fed by appsrc posts
/// no buffering messages.
class GstPlaybackBackend final : public NadrelPlaybackBackend {
public:
    struct Options {
        /// autoaudiosink in the program; fakesink or a capturing sink in tests.
        media::MediaPlayerOptions media;
        /// Drives the time updates and the stall watchdog; the steady clock when null.
        Clock* clock = nullptr;
        double tickSeconds = 0.5;
        /// How long the position may stand still while playing before it is a stall.
        double stallSeconds = 2.0;
        /// The read-ahead window of a direct stream.
        std::size_t readAheadBytes = 1024 * 1024;
        /// Shared by the range loaders and the transcoded streams; made when null.
        std::shared_ptr<http::HttpSession> session;
        double requestTimeoutSeconds = 20;
        /// How long a new item may take to preroll, by where it comes from.
        double localFirstAudioSeconds = 5;
        double remoteFirstAudioSeconds = 20;
    };

    /// Must be made, used and destroyed on the main thread of `main`.
    GstPlaybackBackend(MainExecutor& main, Options options);
    ~GstPlaybackBackend() override;

    double currentTime() const override;
    std::optional<double> duration() const override;
    PlaybackOutputStatus outputStatus() const override { return PlaybackOutputStatus::standard(); }
    std::optional<RangeFailure> lastRangeFailure() const override;

    void loadDirectStream(const std::string& url, const CustomHTTPHeaders& headers) override;
    void loadTranscodedStream(const std::string& url, const CustomHTTPHeaders& headers) override;
    void loadLocalFile(const std::filesystem::path& file) override;
    bool startPCMSource(std::shared_ptr<PCMSource>) override { return false; }

    void play() override;
    void pause() override;
    void stop() override;
    bool reopenItem() override;

    void prepareFirstTimelinePCM(double position, std::function<void(TimelinePreparation)> completion) override;

private:
    enum class ItemStatus { none, unknown, ready, failed };
    struct Preparation {
        enum class Phase { seekWhenReady, seeking, awaitingReady };
        double position = 0;
        Phase phase = Phase::awaitingReady;
        std::function<void(TimelinePreparation)> completion;
    };
    /// The callbacks current when the item was installed.
    struct ItemCallbacks {
        std::function<void(std::exception_ptr)> onItemFailure;
        std::function<void()> onPlaybackStall;
        std::function<void()> onPlaybackEnded;
    };

    /// What the current item was loaded from, to load it again.
    struct ItemSource {
        enum class Kind { direct, transcoded, file } kind = Kind::file;
        std::string url;
        CustomHTTPHeaders headers;
        std::filesystem::path file;
    };

    void dropDirectLoader();
    void beginItem(double firstAudioSeconds, std::string transport);
    /// Runs `work` with the player on the control thread, after what was asked before.
    void control(std::function<void(media::MediaPlayer&)> work) const;
    /// Loads on the control thread; the item's media generation reaches the
    /// main thread before any event of it.
    void loadOnControl(std::function<std::uint64_t(media::MediaPlayer&)> load);
    /// Cancels the item's byte source and unloads it on the control thread.
    void unloadItem();
    /// On the control thread: carries an event to the main thread, with the
    /// position and length as they are once the item is ready or has sought.
    void forwardEvent(const media::MediaPlayerEvent& event);
    /// Asks the control thread for the position (one question at a time).
    void refreshPosition();
    void forgetPosition(double seconds);
    void onTimerTick();
    void checkFirstAudioDeadline();
    void onMediaEvent(const media::MediaPlayerEvent& event);
    void onProbed(std::uint64_t loadGeneration, std::int64_t size, std::exception_ptr error);
    void itemFailed(std::exception_ptr error);
    void advancePreparation();
    void finishPreparation(TimelinePreparation result);
    void onTick();
    void post(std::function<void()> work);

    MainExecutor& main_;
    Options options_;
    Clock& clock_;
    std::shared_ptr<http::HttpSession> session_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    // Main thread only.
    std::uint64_t loadGeneration_ = 0;
    std::uint64_t mediaGeneration_ = 0;
    ItemStatus status_ = ItemStatus::none;
    std::exception_ptr itemError_;
    bool playing_ = false;
    bool ended_ = false;
    std::optional<Preparation> preparation_;
    ItemCallbacks itemCallbacks_;
    std::optional<ItemSource> itemSource_;
    std::shared_ptr<DirectRangeResourceLoader> directLoader_;
    PlaybackStallWatchdog watchdog_;
    /// The last position the control thread reported, or the one a load,
    /// stop or seek set since; reports asked before that are dropped.
    double position_ = 0;
    bool positionQueryPending_ = false;
    Clock::TimePoint positionAskedAt_{};
    std::atomic<std::uint64_t> positionEpoch_{0};
    std::optional<double> duration_;
    /// A tick waits for the position it asked for.
    bool tickWaiting_ = false;
    std::optional<Clock::TimePoint> firstAudioDeadline_;
    double firstAudioSeconds_ = 0;
    std::string firstAudioTransport_;

    std::unique_ptr<media::MediaPlayer> player_;  // used on control_ only, but for cancelSource()
    std::unique_ptr<SerialQueue> control_;
    std::jthread probe_;
    std::jthread ticker_;  // last: stopped first
};

}  // namespace nadrel
