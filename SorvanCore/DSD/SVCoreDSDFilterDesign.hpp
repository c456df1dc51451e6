#pragma once

// The arithmetic of DSD decimation: FIR design, bit tables and the 16-bit
// conversion. Conventions: rates and cutoffs in Hz; DSD bytes per channel in
// the canonical most-significant-bit-first order (earliest sample in bit 7)
// unless a bit order says otherwise; a bit is +1.0 when set, −1.0 when clear.

#include "SorvanCore/DSD/SVCoreDSDOfflineFilterProfile.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace sorvan {

struct SVCoreDSDDecodeOptions;

/// The filter a decode designs, from the file's facts and the options.
struct SVCoreDSDFilterParameters {
    std::int64_t tapCount = 0;
    double inputSampleRate = 0;
    double cutoffHz = 0;
    SVCoreDSDOfflineFilterProfile::Window window = SVCoreDSDOfflineFilterProfile::Window::blackman;
    double kaiserBeta = 8.6;

    /// Options and profiles may come from JSON unchecked, so every value is
    /// clamped here: taps 3 … kMaxTapCount, cutoff fraction 0.05 … 0.49,
    /// beta 0 … kMaxKaiserBeta, factors and rates raised to their floors.
    static SVCoreDSDFilterParameters forDecode(const SVCoreDSDSourceInfo& info, const SVCoreDSDDecodeOptions& options);
};

namespace dsdfilter {

/// Far above any useful decimation filter; bounds the work per output sample.
inline constexpr std::int64_t kMaxTapCount = 4095;
/// Beyond this the Bessel function overflows double precision.
inline constexpr double kMaxKaiserBeta = 60.0;

/// Windowed-sinc low-pass taps (computed in double, stored as float), unity
/// gain at 0 Hz. The tap count is made odd (2 or less gives 3, capped at
/// kMaxTapCount); a cutoff of 100 Hz or less counts as 100 Hz and the cutoff
/// never exceeds 0.95 × half the input rate.
std::vector<float> designLowPass(std::int64_t tapCount, SVCoreDSDOfflineFilterProfile::Window window,
                                 double inputSampleRate, double cutoffHz, double kaiserBeta);

/// Modified Bessel function of order 0 (Abramowitz and Stegun 9.8.1, 9.8.2).
double besselI0(double x) noexcept;

/// Entry i is i with its bits reversed. Built once, shared.
const std::array<std::uint8_t, 256>& bitReversalTable() noexcept;
/// 8 floats per byte value: the byte's bits in time order as ±1.0. Built once, shared.
const std::array<float, 2048>& expansionTable(SVCoreDSDBitOrder order) noexcept;

/// The byte in msbFirst order.
inline std::uint8_t toMSBFirst(std::uint8_t byte, SVCoreDSDBitOrder order) noexcept {
    return order == SVCoreDSDBitOrder::msbFirst ? byte : bitReversalTable()[byte];
}

/// gain × x to 16 bits: 1 or more gives 32,760, the rest max(v, −1) × 32,760
/// rounded half away from zero; a sample that is not finite counts as 0.
std::int16_t toPCM16(float x, float gain) noexcept;

}  // namespace dsdfilter
}  // namespace sorvan
