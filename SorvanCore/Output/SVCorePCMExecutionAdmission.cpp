/*
 * Chooses between exclusive and shared transport from the source's channel count and the exclusive
 * request, and records a reason word with the choice. The record starts as shared playback with
 * channels preserved, and the branches change just what differs. The device's channel count
 * matters only for three or more source channels.
 */
#include "SorvanCore/Output/SVCorePCMExecutionAdmission.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

namespace sorvan {

std::string SVCorePCMExecutionAdmission::diagnosticSummary() const {
    return "source=" + verifiedSource.summary() + " device=" + std::to_string(deviceChannelCount) +
           " transport=" + std::string(nadrel::rawValue(transport)) +
           " channel=" + std::string(nadrel::rawValue(channelExecution)) +
           " exclusiveRequested=" + flagText(exclusiveRequested) + " reason=" + reason;
}

SVCorePCMExecutionAdmission SVCorePCMExecutionAdmissionResolver::resolve(const SVCorePCMChannelFacts& verifiedSource,
                                                                         double sourceSampleRate,
                                                                         std::int64_t deviceChannelCount,
                                                                         bool exclusiveRequested) {
    using Transport = SVCorePCMExecutionAdmission::Transport;
    // The values follow the field order of the struct, so reordering its fields means reordering
    // this list. The reason starts empty and each path below sets it.
    SVCorePCMExecutionAdmission admission{verifiedSource,      sourceSampleRate, deviceChannelCount,
                                          Transport::sharedPCM, SVCorePCMChannelPolicy::preserve, exclusiveRequested,
                                          {}};
    const std::int64_t c = verifiedSource.channelCount;
    // Tested first because a count of 0 or less would also pass the next test and could then be
    // admitted as exclusive.
    if (c < 1) {
        admission.reason = "channelsUnverified";
    } else if (c <= 2) {
        if (exclusiveRequested) {
            admission.transport = Transport::exclusivePCM;
            admission.reason = "stereoExclusiveAdmitted";
        } else {
            admission.reason = "sharedByPreference";
        }
    } else {
        // Six channels are mapped on a device of 6 and mixed on one of 2, 8 or 0. The transport
        // stays shared whatever was requested.
        admission.channelExecution =
            deviceChannelCount == c ? SVCorePCMChannelPolicy::mapToDevice : SVCorePCMChannelPolicy::downmix;
        admission.reason = "multichannelSharedOnly";
    }
    return admission;
}

}  // namespace sorvan
