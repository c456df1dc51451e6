/*
 * Converts high-rate samples to packed bits, one per sample, with a five-integrator feedback loop.
 * The span overload does the work and the pointer overload only guards its arguments and forwards.
 * State is read into locals before the loop and written back after it, so passing the same state
 * to the next block continues the signal.
 */
#include "SorvanCore/Modulation/SVCoreCRFB5DSDModulator.hpp"

#include "SorvanCore/Modulation/SVCoreModulatorInput.hpp"

namespace sorvan {

std::vector<std::uint8_t> SVCoreCRFB5DSDModulator::modulateHighRate(std::span<const float> samples, State& state,
                                                                    float headroom) {
    if (samples.empty()) return {};
    constexpr double g1 = 0.000174660780492;
    constexpr double g2 = 0.00049464167198;
    constexpr double k0 = 4.203157664584e-06;
    constexpr double k1 = 0.00015335673884985;
    constexpr double k2 = 0.003059054447608237;
    constexpr double k3 = 0.03494664473018672;
    constexpr double k4 = 0.2790559944499439;
    const float limit = crfbLimit(headroom);
    std::vector<std::uint8_t> out((samples.size() + 7) / 8, 0);
    double x0 = state.x0, x1 = state.x1, x2 = state.x2, x3 = state.x3, x4 = state.x4;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double u = clampToLimit(samples[n], limit);
        const bool one = x4 + u >= 0;
        const double e = u - (one ? 1.0 : -1.0);
        if (one) out[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
        // All five new values are computed from the previous sample's x0 to x4 before any is
        // stored; assigning in place would feed updated values into the later sums and change the
        // loop. The g1 and g2 terms couple x0 with x1 and x2 with x3.
        const double n0 = (x0 - g1 * x1) + k0 * e;
        const double n1 = (x0 + x1) + k1 * e;
        const double n2 = (((x0 + x1) + x2) - g2 * x3) + k2 * e;
        const double n3 = (x2 + x3) + k3 * e;
        const double n4 = ((x2 + x3) + x4) + k4 * e;
        x0 = n0;
        x1 = n1;
        x2 = n2;
        x3 = n3;
        x4 = n4;
    }
    state = {x0, x1, x2, x3, x4};
    return out;
}

std::vector<std::uint8_t> SVCoreCRFB5DSDModulator::modulateHighRate(const float* planarPCM, std::int64_t frameCount,
                                                                    State& state, float headroom) {
    // The sign is tested before the cast, since a negative count would turn into a huge span
    // length.
    if (!planarPCM || frameCount <= 0) return {};
    return modulateHighRate(std::span<const float>(planarPCM, static_cast<std::size_t>(frameCount)), state, headroom);
}

}  // namespace sorvan
