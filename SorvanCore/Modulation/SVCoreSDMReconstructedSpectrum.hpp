#pragma once

#include <cstdint>

namespace sorvan {

/// In-band noise, peak and level of reconstructed PCM.
/// Equality is numeric, field by field (a NaN never compares equal).
struct SVCoreSDMReconstructedSpectrum {
    /// In-band bins (20 Hz … 20 kHz) without those near an excluded tone, dB.
    double inBandNoiseDB = 0;
    /// The strongest in-band bin, dB.
    double inBandPeakDB = 0;
    double inBandPeakFrequencyHz = 0;
    /// RMS level relative to 1.0, dB.
    double rmsDB = 0;

    bool operator==(const SVCoreSDMReconstructedSpectrum&) const = default;
};

}  // namespace sorvan
