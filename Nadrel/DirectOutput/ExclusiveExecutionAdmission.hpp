#pragma once

#include "Nadrel/DirectOutput/AudioOutputFacts.hpp"
#include "Nadrel/DirectOutput/ExclusiveRouteTruth.hpp"
#include "SorvanCore/Output/SVCoreDeviceRateVerification.hpp"
#include "SorvanCore/Output/SVCorePCMExecutionAdmission.hpp"
#include "SorvanCore/Output/SVCoreSampleRateDecision.hpp"

#include <string>

namespace nadrel {

/// The record of one admitted exclusive start.
struct ExclusiveExecutionAdmission {
    double sourceSampleRate = 0;
    sorvan::SVCorePCMExecutionAdmission channelAdmission;
    sorvan::SVCoreSampleRateDecision rateDecision;
    sorvan::SVCoreDeviceRateVerification verification;
    double rendererSampleRate = 0;
    /// The verification's observed rate, else the device's nominal rate.
    double deviceSampleRate = 0;

    /// Source and requested, requested and device, device and renderer rates
    /// each within 0.5 Hz.
    bool ratesAgree() const noexcept;
    /// "source=96000 renderer=96000 device=96000 ratesAgree=1 | <channel
    /// admission> | <rate decision> | <rate verification>".
    std::string diagnosticSummary() const;

    bool operator==(const ExclusiveExecutionAdmission&) const = default;
};

/// What a successful start answers: the claimed device's facts read after
/// the claim, and the route truth.
struct ExclusiveExecutionStart {
    AudioOutputFacts device;
    ExclusiveRouteTruth route;
    bool operator==(const ExclusiveExecutionStart&) const = default;
};

}  // namespace nadrel
