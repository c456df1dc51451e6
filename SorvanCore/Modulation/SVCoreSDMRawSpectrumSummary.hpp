#pragma once

#include <cstdint>

namespace sorvan {

/// Power of a raw ±1 stream by band, in dB of full scale (plain-DFT power ÷ n²).
/// Equality is numeric, field by field (a NaN never compares equal).
struct SVCoreSDMRawSpectrumSummary {
    /// 20 Hz … 20 kHz, both inclusive.
    double inBandDB = 0;
    /// Everything above 20 kHz, plus the Nyquist term.
    double ultrasonicDB = 0;
    double band20to50kDB = 0;
    double band50to200kDB = 0;
    double band200kto1MDB = 0;
    /// 1 MHz up, plus the Nyquist term.
    double band1MtoNyquistDB = 0;
    double peakFrequencyHz = 0;

    bool operator==(const SVCoreSDMRawSpectrumSummary&) const = default;
};

}  // namespace sorvan
