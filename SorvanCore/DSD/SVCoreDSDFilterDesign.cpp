/*
 * Turns decode options into the parameters of a low-pass FIR filter, computes its taps, and
 * supplies the bit tables and the 16-bit conversion that go with it. forDecode bounds the values
 * taken from the options, and designLowPass limits its own arguments again, so it does not depend
 * on having been given forDecode's result. The tables are built on first use and then shared; the
 * one for least-significant-bit-first data is derived from the bit reversal table.
 */
#include "SorvanCore/DSD/SVCoreDSDFilterDesign.hpp"

#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvan {

SVCoreDSDFilterParameters SVCoreDSDFilterParameters::forDecode(const SVCoreDSDSourceInfo& info,
                                                               const SVCoreDSDDecodeOptions& options) {
    SVCoreDSDFilterParameters parameters;
    parameters.inputSampleRate = static_cast<double>(std::max<std::int64_t>(info.sampleRate, 8000));
    const double outputRate = static_cast<double>(std::max<std::int64_t>(options.outputSampleRate, 8000));
    // The factor only selects the tap count of the default filter below; it affects neither the
    // cutoff nor a profile's own tap count.
    const std::int64_t designFactor = std::clamp<std::int64_t>(
        options.decimationFactor, SVCoreDSDDecodeOptions::kMinDecimationFactor, SVCoreDSDDecodeOptions::kMaxDecimationFactor);
    if (!options.filterProfile) {
        parameters.tapCount = designFactor < 64 ? 127 : designFactor < 128 ? 159 : designFactor < 256 ? 191 : 255;
        // The 18 kHz cap takes over from about 42,858 Hz of output rate: 44,100 would give 18,522
        // Hz and is held at 18,000, while 32,000 gives 13,440.
        parameters.cutoffHz = std::min(0.42 * outputRate, 18'000.0);
        parameters.window = SVCoreDSDOfflineFilterProfile::Window::blackman;
        parameters.kaiserBeta = 8.6;
        return parameters;
    }
    const auto& profile = *options.filterProfile;
    double fraction = profile.cutoffFractionOfNyquist;
    // std::clamp passes a NaN through unchanged, so it has to be replaced before the cutoff is
    // computed.
    if (std::isnan(fraction)) fraction = 0.42;
    double beta = profile.kaiserBeta;
    // Written as a negated comparison so that NaN, for which every comparison is false, becomes 0
    // along with the negative values.
    if (!(beta >= 0)) beta = 0;
    parameters.tapCount = std::clamp<std::int64_t>(profile.tapCount, 3, dsdfilter::kMaxTapCount);
    // The fraction applies to half the output rate: 0.42 at 44,100 Hz gives 9,261 Hz.
    parameters.cutoffHz = outputRate * 0.5 * std::clamp(fraction, 0.05, 0.49);
    parameters.window = profile.window;
    parameters.kaiserBeta = std::min(beta, dsdfilter::kMaxKaiserBeta);
    return parameters;
}

namespace dsdfilter {

// Two polynomial fits that meet at |x| = 3.75. The second divides by |x|, which is safely away
// from zero on that branch.
double besselI0(double x) noexcept {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double u = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax)) *
           (0.39894228 +
            u * (0.01328592 +
                 u * (0.00225319 +
                      u * (-0.00157565 +
                           u * (0.00916281 + u * (-0.02057706 + u * (0.02635537 + u * (-0.01647633 + u * 0.00392377))))))));
}

std::vector<float> designLowPass(std::int64_t tapCount, SVCoreDSDOfflineFilterProfile::Window window,
                                 double inputSampleRate, double cutoffHz, double kaiserBeta) {
    // Setting the lowest bit makes an even count odd (126 becomes 127) and cannot pass the cap,
    // which is itself odd. An odd count puts the centre on a whole tap and keeps the taps
    // symmetric around it.
    std::int64_t n = std::min(tapCount, kMaxTapCount) | 1;
    if (n <= 2) n = 3;
    const double nyquist = inputSampleRate / 2.0;
    const double requested = std::max(cutoffHz, 100.0);
    const double fc = nyquist <= 1.0 ? 0.95 : std::min(0.95 * nyquist, requested);
    // The cutoff in cycles per input sample: 18,000 Hz at 2,822,400 Hz is about 0.0064.
    const double nu = fc / inputSampleRate;
    const double centre = static_cast<double>(n - 1) / 2.0;
    const double beta = std::clamp(std::isnan(kaiserBeta) ? 0.0 : kaiserBeta, 0.0, kMaxKaiserBeta);
    const double denominator = std::max(besselI0(beta), 1e-12);
    constexpr double pi = std::numbers::pi;

    std::vector<double> taps(static_cast<std::size_t>(n));
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) - centre;
        // At the centre the formula would be 0 ÷ 0; 2·nu is its limit there.
        const double h = std::fabs(t) < 1e-9 ? 2.0 * nu : std::sin(2.0 * pi * nu * t) / (pi * t);
        double w = 1.0;
        if (window == SVCoreDSDOfflineFilterProfile::Window::blackman) {
            const double phase = static_cast<double>(i) / static_cast<double>(n - 1);
            // Runs from about 0 at both ends (0.42 − 0.5 + 0.08) to 1 at the centre (0.42 + 0.5 +
            // 0.08).
            w = 0.42 - 0.5 * std::cos(2.0 * pi * phase) + 0.08 * std::cos(4.0 * pi * phase);
        } else {
            const double x = centre > 0 ? t / centre : 0.0;
            // x goes from −1 to 1, so the weight is 1 at the centre and 1 ÷ I0(beta) at the ends.
            // The inner maximum keeps a rounding error from putting a negative number under the
            // root.
            w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / denominator;
        }
        taps[static_cast<std::size_t>(i)] = h * w;
        sum += h * w;
    }
    std::vector<float> out(taps.size(), 0.0f);
    // Dividing by the sum makes the taps add up to 1, so a constant input keeps its level. If the
    // sum is practically zero the taps stay all zero, which yields silence instead of huge or
    // infinite values.
    if (std::fabs(sum) > 1e-12)
        for (std::size_t i = 0; i < taps.size(); ++i) out[i] = static_cast<float>(taps[i] / sum);
    return out;
}

const std::array<std::uint8_t, 256>& bitReversalTable() noexcept {
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
            t[v] = static_cast<std::uint8_t>(r);
        }
        return t;
    }();
    return table;
}

// Byte v owns entries v·8 to v·8 + 7, earliest sample first. For 0x80, msbFirst gives +1 followed
// by seven −1, and lsbFirst seven −1 followed by +1. The first call builds both tables, whichever
// order it asks for.
const std::array<float, 2048>& expansionTable(SVCoreDSDBitOrder order) noexcept {
    static const auto build = [](bool msbFirst) {
        std::array<float, 2048> t{};
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned ordered = msbFirst ? v : bitReversalTable()[v];
            for (unsigned k = 0; k < 8; ++k) t[v * 8 + k] = ((ordered >> (7 - k)) & 1u) ? 1.0f : -1.0f;
        }
        return t;
    };
    static const auto msb = build(true);
    static const auto lsb = build(false);
    return order == SVCoreDSDBitOrder::msbFirst ? msb : lsb;
}

// Results stay within ±32,760, so the cast to 16 bits cannot overflow; 0.5 gives 16,380.
std::int16_t toPCM16(float x, float gain) noexcept {
    double v = static_cast<double>(gain) * static_cast<double>(x);
    if (!std::isfinite(v)) v = 0;
    if (v >= 1.0) return 32760;
    return static_cast<std::int16_t>(std::round(std::max(v, -1.0) * 32760.0));
}

}  // namespace dsdfilter
}  // namespace sorvan
