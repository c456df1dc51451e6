#pragma once

#include <algorithm>
#include <cmath>

namespace sorvan {

// What every modulator does to its input before the loop, so one bad value
// cannot take a channel's state to NaN: a NaN integrator decides every later
// bit the same way, which is a constant full-scale signal for the rest of
// the channel.

/// The amplitude limit used when a caller's limit is NaN.
inline constexpr float kDefaultModulatorHeadroom = 0.5f;

/// A NaN sample becomes silence; everything else passes unchanged.
inline float finiteOrSilence(float sample) noexcept {
    return std::isnan(sample) ? 0.0f : sample;
}

/// The CRFB modulators' limit: 0.1 at or below 0.1, else at most 0.92.
inline float crfbLimit(float requested) noexcept {
    const float limit = std::isnan(requested) ? kDefaultModulatorHeadroom : requested;
    return limit <= 0.1f ? 0.1f : std::min(0.92f, limit);
}

/// `sample` limited to ±limit, NaN taken as silence.
inline float clampToLimit(float sample, float limit) noexcept {
    return std::clamp(finiteOrSilence(sample), -limit, limit);
}

}  // namespace sorvan
