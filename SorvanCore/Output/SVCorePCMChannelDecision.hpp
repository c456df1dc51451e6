#pragma once

#include "SorvanCore/Output/SVCorePCMChannelFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// How a source's channels are carried to a device and whether the source
/// may play exclusively. Built by SVCorePCMChannelPolicyResolver.
struct SVCorePCMChannelDecision {
    SVCorePCMChannelFacts source;           ///< count clamped to 0 or more
    std::int64_t deviceChannelCount = 0;    ///< clamped to 0 or more
    SVCorePCMChannelPolicy policy = SVCorePCMChannelPolicy::preserve;
    SVCorePCMChannelFacts graph;            ///< always equal to source
    SVCorePCMChannelFacts output;           ///< what reaches the device
    bool exclusiveRequested = false;
    bool exclusiveAllowed = false;

    bool downgradesExclusive() const noexcept { return exclusiveRequested && !exclusiveAllowed; }
    bool isMultichannel() const noexcept { return source.channelCount >= 3; }
    /// The source label, or "5.1 → Stereo" when the channels are not preserved.
    std::string mappingLabel() const;
    /// "source=6ch policy=downmix graph=6ch device=2 output=Stereo
    /// exclusiveRequested=1 exclusiveAllowed=0".
    std::string diagnosticSummary() const;

    bool operator==(const SVCorePCMChannelDecision&) const = default;
};

struct SVCorePCMChannelPolicyResolver {
    /// Mono and stereo are preserved and may run exclusively; a missing
    /// count is preserved and may not; three or more channels are mapped one
    /// to one onto a device of the same count, else mixed down to the
    /// device's count (two when that is unknown), never exclusively.
    static SVCorePCMChannelDecision resolve(std::int64_t sourceChannels, std::optional<std::uint32_t> sourceLayoutTag,
                                            std::int64_t deviceChannelCount, bool exclusiveRequested);
};

}  // namespace sorvan
