#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorvan {

/// Third-order single-bit CRFB sigma-delta modulator for float PCM already
/// at the DSD bit rate: one bit per sample, most significant bit first, a
/// set bit for +1; a last partial byte is closed with zero bits. The state
/// is the caller's, one per channel, so blocks join without discontinuity.
/// Input is limited to ±limit (0.1 … 0.92; a NaN limit counts as 0.5) and a
/// NaN sample is taken as 0.
struct SVCoreCRFB3DSDModulator {
    struct State {
        double x0 = 0, x1 = 0, x2 = 0;
        bool operator==(const State&) const = default;
    };

    /// An empty block returns nothing and leaves the state as it was.
    static std::vector<std::uint8_t> modulateHighRate(std::span<const float> samples, State& state, float headroom);
};

}  // namespace sorvan
