/*
 * Converts a block of samples to packed bits with a three-integrator feedback loop. The sign of
 * the last integrator plus the input picks the bit, and the error against that ±1 is fed back into
 * all three integrators.
 */
#include "SorvanCore/Modulation/SVCoreCRFB3DSDModulator.hpp"

#include "SorvanCore/Modulation/SVCoreModulatorInput.hpp"

namespace sorvan {

std::vector<std::uint8_t> SVCoreCRFB3DSDModulator::modulateHighRate(std::span<const float> samples, State& state,
                                                                    float headroom) {
    if (samples.empty()) return {};
    constexpr double g = 0.000361424821864631;
    constexpr double c0 = 0.00887099501935196;
    constexpr double c1 = 0.08412945190475825;
    constexpr double c2 = 0.4442463322249954;
    const float limit = crfbLimit(headroom);
    std::vector<std::uint8_t> out((samples.size() + 7) / 8, 0);
    double x0 = state.x0, x1 = state.x1, x2 = state.x2;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double u = clampToLimit(samples[n], limit);
        // From a zero state, silence gives 0 >= 0, so a set bit and e = -1; x2 becomes about
        // -0.444, which makes the next bit 0.
        const bool one = x2 + u >= 0;
        const double e = u - (one ? 1.0 : -1.0);
        if (one) out[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
        const double n0 = (x0 - g * x1) + c0 * e;
        const double n1 = (x0 + x1) + c1 * e;
        const double n2 = ((x0 + x1) + x2) + c2 * e;
        x0 = n0;
        x1 = n1;
        x2 = n2;
    }
    state = {x0, x1, x2};
    return out;
}

}  // namespace sorvan
