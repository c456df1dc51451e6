/*
 * Decides how a source's channels reach a device and writes the outcome as text. The resolver
 * starts from a decision that preserves the source and denies exclusive use, then changes just
 * what the channel count calls for, so its early returns hand back a complete decision. The label
 * and the summary read the stored fields.
 */
#include "SorvanCore/Output/SVCorePCMChannelDecision.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <algorithm>

namespace sorvan {

std::string SVCorePCMChannelDecision::mappingLabel() const {
    if (policy == SVCorePCMChannelPolicy::preserve) return source.channelLabel();
    return source.channelLabel() + " \u2192 " + output.channelLabel();
}

std::string SVCorePCMChannelDecision::diagnosticSummary() const {
    return "source=" + source.summary() + " policy=" + std::string(nadrel::rawValue(policy)) +
           " graph=" + graph.summary() + " device=" + std::to_string(deviceChannelCount) +
           " output=" + output.channelLabel() + " exclusiveRequested=" + flagText(exclusiveRequested) +
           " exclusiveAllowed=" + flagText(exclusiveAllowed);
}

SVCorePCMChannelDecision SVCorePCMChannelPolicyResolver::resolve(std::int64_t sourceChannels,
                                                                 std::optional<std::uint32_t> sourceLayoutTag,
                                                                 std::int64_t deviceChannelCount,
                                                                 bool exclusiveRequested) {
    // Negative counts become 0 here, so the checks below and the stored facts treat them as
    // missing.
    const std::int64_t n = std::max<std::int64_t>(sourceChannels, 0);
    const std::int64_t d = std::max<std::int64_t>(deviceChannelCount, 0);
    const SVCorePCMChannelFacts source{n, sourceLayoutTag};

    SVCorePCMChannelDecision decision{source, d, SVCorePCMChannelPolicy::preserve, source, source,
                                      exclusiveRequested, false};
    if (n < 1) return decision;
    if (n <= 2) {
        decision.exclusiveAllowed = SVCorePCMChannelCapability::allowsExclusive(n);
        return decision;
    }
    if (d == n) {
        decision.policy = SVCorePCMChannelPolicy::mapToDevice;
        // The counts agree, so the source's layout tag still describes the output and is kept.
        decision.output = {d, sourceLayoutTag};
    } else {
        decision.policy = SVCorePCMChannelPolicy::downmix;
        // The source's tag describes n channels and would not fit another count, so it is dropped.
        // Six channels give an output of 2 on a device of 2 or 0, and 8 on a device of 8.
        decision.output = {d > 0 ? d : 2, std::nullopt};
    }
    return decision;
}

}  // namespace sorvan
