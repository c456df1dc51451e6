#pragma once

namespace nadrel {

/// The fade-in that play() runs on the exclusive path: the volume climbs
/// linearly from 0 to the target over `durationSeconds`, so a start in the
/// middle of loud music does not click. Two fades are equal field by field.
struct ExclusiveGainFade {
    static constexpr double kDefaultDurationSeconds = 0.12;

    double durationSeconds = kDefaultDurationSeconds;

    /// The volume `elapsed` seconds into the fade: target × progress, the
    /// progress clamped to [0, 1] (0 for a NaN or negative elapsed time);
    /// the target at once when the duration is not above 0.
    float volume(double elapsed, float target = 1.0f) const noexcept {
        if (!(durationSeconds > 0)) return target;
        double progress = elapsed / durationSeconds;
        if (!(progress > 0)) progress = 0;
        if (progress > 1) progress = 1;
        return static_cast<float>(target * progress);
    }
    /// Whether the fade has reached its target.
    bool isFinished(double elapsed) const noexcept { return !(durationSeconds > 0) || elapsed >= durationSeconds; }

    bool operator==(const ExclusiveGainFade&) const = default;
};

}  // namespace nadrel
