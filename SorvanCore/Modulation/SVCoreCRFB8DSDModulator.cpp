/*
 * Runs an eight-integrator feedback loop over high-rate samples and packs one bit for each. The
 * integrators work in pairs, each pair feeding the next, and the last one, x7, decides the bit
 * together with the input. As in the lower-order modulators, the quantisation error reaches every
 * integrator through its own coefficient.
 */
#include "SorvanCore/Modulation/SVCoreCRFB8DSDModulator.hpp"

#include "SorvanCore/Modulation/SVCoreModulatorInput.hpp"

namespace sorvan {

std::vector<std::uint8_t> SVCoreCRFB8DSDModulator::modulateHighRate(std::span<const float> samples, State& state,
                                                                    float headroom) {
    if (samples.empty()) return {};
    // Each r is 1 minus its g. The second integrator of a pair thus adds the first one's new
    // value, before its error term, to its own old value: (x0 - g0 * x1) + x1 equals x0 + r0 * x1.
    // A changed g needs its r changed too.
    constexpr double g0 = 2.0269982650589213e-05, r0 = 0.9999797300173494;
    constexpr double g1 = 0.00016636980696671522, r1 = 0.9998336301930333;
    constexpr double g2 = 0.0003823133387779176, r2 = 0.9996176866612221;
    constexpr double g3 = 0.000555474914970544, r3 = 0.9994445250850295;
    constexpr double b0 = 9.110849626377573e-09, b1 = 4.736730453428803e-07;
    constexpr double b2 = 1.1541521611917611e-05, b3 = 0.00019872387992257015;
    constexpr double b4 = 0.0022203140200788988, b5 = 0.020186300690286787;
    constexpr double b6 = 0.11525484341980859, b7 = 0.5239121666557304;
    const float limit = crfbLimit(headroom);
    std::vector<std::uint8_t> out((samples.size() + 7) / 8, 0);
    double x0 = state.x0, x1 = state.x1, x2 = state.x2, x3 = state.x3;
    double x4 = state.x4, x5 = state.x5, x6 = state.x6, x7 = state.x7;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // Scaling follows the limit, so a headroom of 0.92 lets u reach about ±0.736, and the NaN
        // fallback of 0.5 gives ±0.4.
        const double u = static_cast<double>(clampToLimit(samples[n], limit)) * 0.8;
        const bool one = x7 + u >= 0;
        const double e = u - (one ? 1.0 : -1.0);
        if (one) out[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
        const double n0 = (x0 - g0 * x1) + b0 * e;
        const double n1 = (x0 + r0 * x1) + b1 * e;
        const double n2 = ((x1 + x2) - g1 * x3) + b2 * e;
        const double n3 = ((x1 + x2) + r1 * x3) + b3 * e;
        const double n4 = ((x3 + x4) - g2 * x5) + b4 * e;
        const double n5 = ((x3 + x4) + r2 * x5) + b5 * e;
        const double n6 = ((x5 + x6) - g3 * x7) + b6 * e;
        const double n7 = ((x5 + x6) + r3 * x7) + b7 * e;
        x0 = n0;
        x1 = n1;
        x2 = n2;
        x3 = n3;
        x4 = n4;
        x5 = n5;
        x6 = n6;
        x7 = n7;
    }
    state = {x0, x1, x2, x3, x4, x5, x6, x7};
    return out;
}

std::vector<std::uint8_t> SVCoreCRFB8DSDModulator::modulateHighRate(const float* planarPCM, std::int64_t frameCount,
                                                                    State& state, float headroom) {
    // Rejecting counts of 0 and below here keeps the cast to an unsigned length from wrapping.
    if (!planarPCM || frameCount <= 0) return {};
    return modulateHighRate(std::span<const float>(planarPCM, static_cast<std::size_t>(frameCount)), state, headroom);
}

}  // namespace sorvan
