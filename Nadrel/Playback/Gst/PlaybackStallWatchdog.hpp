#pragma once

#include "Platform/Concurrency/Clock.hpp"

#include <optional>

namespace nadrel {

/// Tells a stall of the standard backend: its pipeline posts no buffering
/// messages while it waits for a byte source, so a stall shows only as a
/// position that stops moving while playback is asked for and the item has
/// not ended. Reported once per stall; a moving position re-arms it.
class PlaybackStallWatchdog {
public:
    /// Position changes smaller than this count as standing still.
    static constexpr double kMovementSeconds = 0.001;

    explicit PlaybackStallWatchdog(Clock::Duration threshold) : threshold_(threshold) {}

    /// One observation; true when it is the one that reports a stall.
    bool observe(Clock::TimePoint now, double position, bool playing, bool ended);
    /// Forgets the last position (a new item, a seek, a pause).
    void reset();

private:
    Clock::Duration threshold_;
    std::optional<Clock::TimePoint> stillSince_;
    double lastPosition_ = 0;
    bool reported_ = false;
};

}  // namespace nadrel
