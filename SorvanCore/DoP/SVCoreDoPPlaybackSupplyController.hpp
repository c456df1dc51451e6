#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/DoP/SVCoreAudioRingBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvan {

/// Sizes of a DoP supply, all in bytes, normalised at construction so that
/// 1 ≤ startup ≤ capacity and 1 ≤ low ≤ high ≤ capacity. Missing watermarks
/// default to startup ÷ 2 (1 below 4) and max(startup, 3/4 of capacity).
struct SVCoreDoPPlaybackSupplyConfiguration {
    SVCoreDoPPlaybackSupplyConfiguration(std::int64_t capacityBytes, std::int64_t startupBufferBytes,
                                         std::optional<std::int64_t> lowWatermarkBytes = std::nullopt,
                                         std::optional<std::int64_t> highWatermarkBytes = std::nullopt);

    std::int64_t capacityBytes;
    std::int64_t startupBufferBytes;
    std::int64_t lowWatermarkBytes;
    std::int64_t highWatermarkBytes;

    bool operator==(const SVCoreDoPPlaybackSupplyConfiguration&) const = default;
};

struct SVCoreDoPPlaybackTelemetrySnapshot {
    std::int64_t capacityBytes = 0;
    std::int64_t startupBufferBytes = 0;
    std::int64_t lowWatermarkBytes = 0;
    std::int64_t highWatermarkBytes = 0;
    std::int64_t availableBytes = 0;
    std::int64_t minimumObservedBufferedBytes = 0;
    std::int64_t maximumObservedBufferedBytes = 0;
    std::int64_t producerWriteCount = 0;
    std::int64_t consumerReadCount = 0;
    std::int64_t totalBytesWritten = 0;
    std::int64_t totalBytesRead = 0;
    std::int64_t underrunCount = 0;
    std::int64_t fillFrameCount = 0;
    std::int64_t lowWatermarkCrossings = 0;
    std::int64_t highWatermarkCrossings = 0;
    std::int64_t lastConsumerShortageBytes = 0;
    bool completed = false;
    std::optional<std::string> failureDescription;

    bool operator==(const SVCoreDoPPlaybackTelemetrySnapshot&) const = default;
};

/// Carries DoP bytes from one producer thread to one real-time consumer
/// through an SVCoreAudioRingBuffer, with completion and failure state and
/// flow counters. The consumer's calls (read, recordFillFrames, the
/// readiness tests) take no lock and allocate nothing: ring copies and
/// atomic operations only. The producer takes the tail-frame lock only to
/// replace the tail frame. reset() must not run while either side is active.
class SVCoreDoPPlaybackSupplyController final {
public:
    explicit SVCoreDoPPlaybackSupplyController(SVCoreDoPPlaybackSupplyConfiguration configuration);

    const SVCoreDoPPlaybackSupplyConfiguration& configuration() const noexcept { return configuration_; }

    // Producer side.
    /// Stores what fits and returns the count; a non-empty tail frame
    /// replaces the recorded one when something was stored.
    std::int64_t write(std::span<const std::uint8_t> bytes,
                       std::optional<std::span<const std::uint8_t>> tailFrame = std::nullopt);
    void markCompleted() noexcept;
    /// A text records the failure and completes the stream; none clears a
    /// recorded failure.
    void fail(std::optional<std::string> description);

    // Consumer side (real-time safe).
    /// Copies up to `count` bytes; a short read counts an underrun. Filling
    /// the rest of the output is the consumer's task.
    std::int64_t read(std::uint8_t* destination, std::int64_t count) noexcept;
    /// Adds the number of mute frames the consumer substituted (above 0 only).
    void recordFillFrames(std::int64_t frames) noexcept;

    // Either side.
    std::int64_t bufferedBytes() const noexcept { return ringBuffer_.availableToRead(); }
    std::int64_t freeBytes() const noexcept { return ringBuffer_.availableToWrite(); }
    /// Failed, or startup size reached, or completed with data buffered.
    bool isReadyToStart() const noexcept;
    bool isDrained() const noexcept;
    std::vector<std::uint8_t> tailFrame() const;
    std::optional<std::string> failureDescription() const;
    SVCoreDoPPlaybackTelemetrySnapshot telemetrySnapshot() const;

    void reset();

private:
    void recordLevels(std::int64_t before, std::int64_t after) noexcept;

    const SVCoreDoPPlaybackSupplyConfiguration configuration_;
    SVCoreAudioRingBuffer ringBuffer_;

    mutable nadrel::Mutex tailFrameLock_;
    std::vector<std::uint8_t> tailFrame_ GUARDED_BY(tailFrameLock_);
    mutable nadrel::Mutex failureLock_;
    std::optional<std::string> failureDescription_ GUARDED_BY(failureLock_);
    // Mirrors whether failureDescription_ holds a text, so the real-time
    // side tests readiness without taking the lock.
    std::atomic<bool> failed_{false};
    std::atomic<bool> completed_{false};

    std::atomic<std::int64_t> minimumObservedBufferedBytes_;
    std::atomic<std::int64_t> maximumObservedBufferedBytes_{0};
    std::atomic<std::int64_t> producerWriteCount_{0};
    std::atomic<std::int64_t> consumerReadCount_{0};
    std::atomic<std::int64_t> totalBytesWritten_{0};
    std::atomic<std::int64_t> totalBytesRead_{0};
    std::atomic<std::int64_t> underrunCount_{0};
    std::atomic<std::int64_t> fillFrameCount_{0};
    std::atomic<std::int64_t> lowWatermarkCrossings_{0};
    std::atomic<std::int64_t> highWatermarkCrossings_{0};
    std::atomic<std::int64_t> lastConsumerShortageBytes_{0};
};

}  // namespace sorvan
