#pragma once

#include <optional>

namespace nadrel {

/// The transient state of a scrubber (player bar, now-playing view): while
/// the user drags, the thumb stays where it is held whatever positions
/// arrive; the release asks for exactly one seek. Main thread only.
class PlaybackScrubber {
public:
    bool isScrubbing() const noexcept { return isScrubbing_; }
    double scrubPosition() const noexcept { return scrubPosition_; }

    void beginDrag() noexcept { isScrubbing_ = true; }

    /// A value written by the slider, clamped to 0 … limit (NaN reads as 0).
    void dragTo(double value, double limit) noexcept;

    /// Ends the drag. The position to seek to, once, when a drag was running
    /// and there is a current track; none otherwise.
    std::optional<double> endDrag(bool hasTrack) noexcept;

    /// The current track's id changed (also to or from none).
    void trackChanged() noexcept { scrubPosition_ = 0; }

    /// A new playback position; followed only while the user is not dragging.
    void positionChanged(double mediaPosition) noexcept;

    /// What the slider and the elapsed time show: the held position while
    /// dragging, else `playbackPosition`; either clamped to 0 … upperBound.
    double displayed(double playbackPosition, double upperBound) const noexcept;

    /// `value` limited to 0 … limit; NaN reads as 0, a limit that is NaN or
    /// negative as 0.
    static double clamp(double value, double limit) noexcept;

private:
    bool isScrubbing_ = false;
    double scrubPosition_ = 0;
};

}  // namespace nadrel
