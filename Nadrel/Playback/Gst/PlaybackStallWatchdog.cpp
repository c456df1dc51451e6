#include "Nadrel/Playback/Gst/PlaybackStallWatchdog.hpp"

#include <cmath>

namespace nadrel {

bool PlaybackStallWatchdog::observe(Clock::TimePoint now, double position, bool playing, bool ended) {
    if (!playing || ended) {
        reset();
        return false;
    }
    if (!stillSince_ || std::fabs(position - lastPosition_) >= kMovementSeconds) {
        stillSince_ = now;
        lastPosition_ = position;
        reported_ = false;
        return false;
    }
    if (reported_ || now - *stillSince_ < threshold_) return false;
    reported_ = true;
    return true;
}

void PlaybackStallWatchdog::reset() {
    stillSince_.reset();
    lastPosition_ = 0;
    reported_ = false;
}

}  // namespace nadrel
