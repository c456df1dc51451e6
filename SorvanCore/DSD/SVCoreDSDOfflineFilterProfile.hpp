#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>

namespace sorvan {

/// A user-settable low-pass filter for DSD decimation. Frequencies are
/// fractions of the output Nyquist frequency (half the PCM rate).
struct SVCoreDSDOfflineFilterProfile {
    enum class Window { blackman, kaiser };

    /// FIR taps; odd, at least 3 after normalising.
    std::int64_t tapCount = 159;
    /// 0.05 … 0.49 after normalising.
    double cutoffFractionOfNyquist = 0.42;
    Window window = Window::blackman;
    /// Kaiser shape; 0 or more after normalising; the Blackman window ignores it.
    double kaiserBeta = 8.6;

    SVCoreDSDOfflineFilterProfile() = default;
    /// Normalises: tap count made odd (below 4 gives 3), cutoff fraction
    /// clamped to 0.05 … 0.49, a negative beta made 0.
    SVCoreDSDOfflineFilterProfile(std::int64_t tapCount, double cutoffFractionOfNyquist, Window window,
                                  double kaiserBeta);

    bool operator==(const SVCoreDSDOfflineFilterProfile&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreDSDOfflineFilterProfile& profile);
/// Takes the values as they stand (no normalising); decoders clamp at use.
/// Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreDSDOfflineFilterProfile& profile);

}  // namespace sorvan
