#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sorvan {

/// The token of a device claim: which play attempt owns which output device.
struct SVCoreDeviceRateOwnership {
    std::uint32_t deviceID = 0;
    std::uint64_t attemptID = 0;

    bool operator==(const SVCoreDeviceRateOwnership&) const = default;
};

/// The record of one nominal-rate switch: what was asked for, what the device
/// reported afterwards and whether the two agree.
struct SVCoreDeviceRateVerification {
    SVCoreDeviceRateOwnership ownership;
    double requestedSampleRate = 0;               ///< Hz
    std::optional<double> observedSampleRate;     ///< Hz; none when it could not be read
    bool verified = false;

    /// Two rates agree when they differ by less than this (strictly).
    static constexpr double kMatchTolerance = 0.5;

    /// Verified exactly when an observed rate is present and lies strictly
    /// within 0.5 Hz of the requested one (NaN on either side never does).
    static SVCoreDeviceRateVerification evaluate(SVCoreDeviceRateOwnership ownership, double requestedSampleRate,
                                                 std::optional<double> observedSampleRate) noexcept;

    /// The requested rate when verified, else none.
    std::optional<double> verifiedSampleRate() const noexcept;

    /// "device=73 attempt=12 requested=96000 observed=96000 verified=1".
    std::string diagnosticSummary() const;

    bool operator==(const SVCoreDeviceRateVerification&) const = default;
};

}  // namespace sorvan

template <>
struct std::hash<sorvan::SVCoreDeviceRateOwnership> {
    std::size_t operator()(const sorvan::SVCoreDeviceRateOwnership& value) const noexcept {
        const std::size_t a = std::hash<std::uint32_t>()(value.deviceID);
        const std::size_t b = std::hash<std::uint64_t>()(value.attemptID);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
