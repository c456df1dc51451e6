#pragma once

#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "Platform/Audio/PcmSink.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace nadrel {

/// Plays interleaved 32-bit float PCM on one device stream (the claimed
/// device's, or any audio::PcmSink) from a real-time writer thread.
///
/// Buffers are scheduled in order, like a player node's: the engine takes a
/// copy, the writer converts it to the stream's integer layout (see
/// PCMSampleConverter) one period at a time, and once every frame of a buffer
/// has been handed to the device, `onRendered(tag, frames)` is called. At
/// unity volume the samples reach the device unaltered.
///
/// Threads: schedule(), play(), pause(), setVolume() and the readers may be
/// called from any thread (one scheduling thread at a time); start() and
/// stop() from the owning thread. The writer thread never allocates, takes no
/// lock and writes no log: buffers pass to it and back through two
/// fixed-size single-producer/single-consumer queues. Callbacks run on the
/// engine's notifier thread (never on the writer); post from there to the
/// main executor.
///
/// When nothing is scheduled the writer waits without writing (the device
/// may run dry and is recovered on the next write); while paused it writes
/// silence so the device keeps its clock.
class PCMRenderEngine {
public:
    using RenderedCallback = std::function<void(std::uint64_t tag, std::int64_t frames)>;
    /// The stream failed for good (a negative platform code); the writer has stopped.
    using FailureCallback = std::function<void(long code)>;

    /// Buffers that can be queued at once; schedule() refuses more.
    static constexpr std::size_t kMaxQueuedBuffers = 1024;

    /// `sink` is already configured; its format decides channels, layout,
    /// period and rate. `boundDevice` is what outputUnitDeviceID() reports.
    /// Throws std::invalid_argument for a sink without channels or period.
    PCMRenderEngine(std::unique_ptr<audio::PcmSink> sink, audio::DeviceId boundDevice, RenderedCallback onRendered,
                    FailureCallback onFailure = {});
    /// stop().
    ~PCMRenderEngine();
    PCMRenderEngine(const PCMRenderEngine&) = delete;
    PCMRenderEngine& operator=(const PCMRenderEngine&) = delete;

    /// Starts the writer (asking for real-time priority, which may be
    /// refused) and the notifier. No-op when running.
    /// Throws std::system_error when a thread cannot be started.
    void start();
    /// Stops both threads and discards queued buffers without calling
    /// onRendered for them. What the device still holds is dropped, or with
    /// `drainDevice` played out first (at the end of a stream). No-op when
    /// stopped.
    void stop(bool drainDevice = false) noexcept;
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }

    /// Queues a copy of the interleaved frames. False when kMaxQueuedBuffers
    /// buffers are still in flight or the engine has failed; the samples are
    /// not taken then.
    /// Throws std::invalid_argument when the sample count is not a whole
    /// number of frames.
    bool schedule(std::span<const float> interleaved, std::uint64_t tag);
    /// Discards every buffer scheduled before the call (no callbacks); the
    /// few periods the device already holds still play.
    void flush() noexcept;

    void play() noexcept { paused_.store(false, std::memory_order_release); }
    void pause() noexcept { paused_.store(true, std::memory_order_release); }
    bool isPaused() const noexcept { return paused_.load(std::memory_order_acquire); }
    /// Linear gain; exactly 1.0 leaves the samples untouched.
    void setVolume(float volume) noexcept { volume_.store(volume, std::memory_order_release); }
    float volume() const noexcept { return volume_.load(std::memory_order_acquire); }

    /// Frames of scheduled audio handed to the device since start (silence excluded).
    std::int64_t renderedFrames() const noexcept { return rendered_.load(std::memory_order_acquire); }
    /// Scheduled frames not yet handed to the device.
    std::int64_t queuedFrames() const noexcept;
    /// Times the writer found nothing to play while not paused.
    std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
    /// The rate the stream really runs at.
    double sampleRate() const noexcept { return format_.sampleRate; }
    const audio::PcmFormat& format() const noexcept { return format_; }
    audio::DeviceId boundDevice() const noexcept { return boundDevice_; }

    /// Blocks until every scheduled buffer has been rendered and reported, or
    /// the engine stopped or failed. For the end of a stream and for tests.
    void waitUntilIdle();

    struct Buffer;

private:
    template <std::size_t N>
    class SpscQueue;

    void writerLoop(std::stop_token stop) noexcept;
    void notifierLoop(std::stop_token stop);
    void discardQueued() noexcept;

    std::unique_ptr<audio::PcmSink> sink_;
    const audio::PcmFormat format_;
    const audio::DeviceId boundDevice_;
    RenderedCallback onRendered_;
    FailureCallback onFailure_;

    std::unique_ptr<SpscQueue<kMaxQueuedBuffers>> pending_;  // scheduler → writer
    std::unique_ptr<SpscQueue<kMaxQueuedBuffers>> done_;     // writer → notifier
    std::vector<float> scratch_;                             // writer only
    std::vector<std::uint8_t> period_;                       // writer only

    std::atomic<bool> paused_{false};
    std::atomic<float> volume_{1.0f};
    std::atomic<std::int64_t> scheduled_{0};
    std::atomic<std::int64_t> rendered_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<long> failure_{0};
    std::atomic<std::uint64_t> flushEpoch_{0};
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> inFlight_{0};  // buffers scheduled and not yet deleted

    std::mutex notifierMutex_;  // notifier wake-ups and waitUntilIdle only; never the writer
    std::condition_variable_any notifierWake_;
    std::atomic<std::int64_t> retired_{0};  // frames reported or discarded
    bool failureReported_ = false;

    std::jthread writer_;
    std::jthread notifier_;
};

/// The device an engine's output is bound to; none without an engine or
/// when it is bound to no device.
std::optional<std::uint32_t> outputUnitDeviceID(const PCMRenderEngine* engine) noexcept;

}  // namespace nadrel
