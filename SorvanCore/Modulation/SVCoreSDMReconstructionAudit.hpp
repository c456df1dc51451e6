#pragma once

#include <cstdint>

namespace sorvan {

/// How closely a reconstruction follows its source at the best alignment.
/// Equality is numeric, field by field (a NaN never compares equal).
struct SVCoreSDMReconstructionAudit {
    /// Reconstructed sample k is compared with source sample k + lag.
    std::int64_t bestLagFrames = 0;
    /// Least-squares factor from the source onto the reconstruction.
    double gain = 0;
    /// Normalised cross-correlation at that lag.
    double correlation = 0;
    /// RMS of reconstruction − gain × source at that lag.
    double rmse = 0;

    bool operator==(const SVCoreSDMReconstructionAudit&) const = default;
};

}  // namespace sorvan
