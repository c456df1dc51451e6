/*
 * Compares the rate a device reported after a switch with the rate asked for and keeps the verdict
 * beside both values. The evaluation sets the verdict once; the other two methods read the stored
 * flag and compare nothing again.
 */
#include "SorvanCore/Output/SVCoreDeviceRateVerification.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cmath>

namespace sorvan {

SVCoreDeviceRateVerification SVCoreDeviceRateVerification::evaluate(SVCoreDeviceRateOwnership ownership,
                                                                    double requestedSampleRate,
                                                                    std::optional<double> observedSampleRate) noexcept {
    // The presence test comes first, so a missing rate is never dereferenced. Against a request of
    // 44100, 44100.4 passes and 44100.5 fails.
    const bool verified =
        observedSampleRate && std::fabs(*observedSampleRate - requestedSampleRate) < kMatchTolerance;
    return {ownership, requestedSampleRate, observedSampleRate, verified};
}

std::optional<double> SVCoreDeviceRateVerification::verifiedSampleRate() const noexcept {
    if (!verified) return std::nullopt;
    return requestedSampleRate;
}

std::string SVCoreDeviceRateVerification::diagnosticSummary() const {
    return "device=" + std::to_string(ownership.deviceID) + " attempt=" + std::to_string(ownership.attemptID) +
           " requested=" + wholeNumberText(requestedSampleRate) +
           " observed=" + (observedSampleRate ? wholeNumberText(*observedSampleRate) : std::string("unknown")) +
           " verified=" + flagText(verified);
}

}  // namespace sorvan
