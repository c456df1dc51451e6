#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorvan {

/// Eighth-order single-bit CRFB sigma-delta modulator (four resonator
/// pairs; the limited input is scaled by 0.8); conventions as for the
/// third-order one (SVCoreCRFB3DSDModulator.hpp).
struct SVCoreCRFB8DSDModulator {
    struct State {
        double x0 = 0, x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0, x7 = 0;
        bool operator==(const State&) const = default;
    };

    /// An empty block returns nothing and leaves the state as it was.
    static std::vector<std::uint8_t> modulateHighRate(std::span<const float> samples, State& state, float headroom);
    /// The same over `frameCount` contiguous floats; a null pointer or a count
    /// of 0 or below returns nothing and leaves the state as it was.
    static std::vector<std::uint8_t> modulateHighRate(const float* planarPCM, std::int64_t frameCount, State& state,
                                                      float headroom);
};

}  // namespace sorvan
