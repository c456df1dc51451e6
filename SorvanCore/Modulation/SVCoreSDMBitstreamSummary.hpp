#pragma once

#include <cstdint>

namespace sorvan {

/// Simple statistics of a 1-bit stream.
/// Equality is numeric, field by field (a NaN never compares equal).
struct SVCoreSDMBitstreamSummary {
    /// Fraction of bits that are 1.
    double density = 0;
    /// Changes between consecutive bits ÷ (bit count − 1).
    double transitionRatio = 0;
    /// The longest run of equal consecutive bits.
    std::int64_t longestRun = 0;
    /// DC level of the ±1 signal, dB of full scale.
    double dcDBFS = 0;

    bool operator==(const SVCoreSDMBitstreamSummary&) const = default;
};

}  // namespace sorvan
