#pragma once

#include <cstdint>
#include <optional>

namespace nadrel {

/// Scheduled and rendered frame counts of one stream. Main thread only.
struct ExclusiveRenderTimeline {
    double sampleRate = 1;
    double maxRenderAheadSeconds = 0.25;
    std::int64_t streamBaseFrames = 0;
    std::int64_t scheduledFrames = 0;
    std::int64_t renderedFrames = 0;
    bool sourceEOF = false;
    std::optional<std::int64_t> finalScheduledFrame;
    bool hasScheduledAudio = false;

    ExclusiveRenderTimeline() = default;
    /// The rate is at least 1 and the bound at least 0.25 s; a rate that is
    /// not a number becomes 1, a bound that is not a number 0.25.
    ExclusiveRenderTimeline(double rate, double renderAheadSeconds);

    std::int64_t pendingFrames() const noexcept { return scheduledFrames - renderedFrames; }
    double aheadSeconds() const noexcept { return static_cast<double>(pendingFrames()) / sampleRate; }
    bool isComplete() const noexcept {
        return sourceEOF && hasScheduledAudio && finalScheduledFrame && renderedFrames >= *finalScheduledFrame;
    }
    bool isDrained() const noexcept { return renderedFrames >= scheduledFrames; }
};

}  // namespace nadrel
