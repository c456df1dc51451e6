/*
 * Holds the dragged position apart from playback, so position updates cannot move the slider
 * during a drag.
 */
#include "Nadrel/Presenters/PlaybackScrubber.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

double PlaybackScrubber::clamp(double value, double limit) noexcept {
    // std::clamp needs an upper bound that is not below the lower one, so a negative or NaN limit
    // becomes 0.
    if (std::isnan(limit) || limit < 0) limit = 0;
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, limit);
}

void PlaybackScrubber::dragTo(double value, double limit) noexcept { scrubPosition_ = clamp(value, limit); }

std::optional<double> PlaybackScrubber::endDrag(bool hasTrack) noexcept {
    // Read before the reset, so a second endDrag for the same drag returns nothing and asks for no
    // seek.
    const bool wasScrubbing = isScrubbing_;
    isScrubbing_ = false;
    if (!wasScrubbing || !hasTrack) return std::nullopt;
    return scrubPosition_;
}

void PlaybackScrubber::positionChanged(double mediaPosition) noexcept {
    if (!isScrubbing_) scrubPosition_ = mediaPosition;
}

double PlaybackScrubber::displayed(double playbackPosition, double upperBound) const noexcept {
    return clamp(isScrubbing_ ? scrubPosition_ : playbackPosition, upperBound);
}

}  // namespace nadrel
