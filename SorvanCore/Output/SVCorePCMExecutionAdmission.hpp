#pragma once

#include "Platform/Json/EnumText.hpp"
#include "SorvanCore/Output/SVCorePCMChannelFacts.hpp"

#include <cstdint>
#include <string>

namespace sorvan {

/// Whether an attempt runs as exclusive PCM or falls back to shared PCM, with
/// the reason word the log and the error texts show.
struct SVCorePCMExecutionAdmission {
    enum class Transport { sharedPCM, exclusivePCM };

    SVCorePCMChannelFacts verifiedSource;  ///< stored unchanged
    double sourceSampleRate = 0;           ///< Hz, stored unchanged, not used by the rules
    std::int64_t deviceChannelCount = 0;   ///< stored unchanged
    Transport transport = Transport::sharedPCM;
    SVCorePCMChannelPolicy channelExecution = SVCorePCMChannelPolicy::preserve;
    bool exclusiveRequested = false;
    /// "channelsUnverified", "stereoExclusiveAdmitted", "sharedByPreference"
    /// or "multichannelSharedOnly".
    std::string reason;

    bool allowsExclusiveTransport() const noexcept { return transport == Transport::exclusivePCM; }
    bool downgradedExclusive() const noexcept { return exclusiveRequested && transport == Transport::sharedPCM; }
    bool isUnverified() const noexcept { return verifiedSource.channelCount < 1; }
    bool isMultichannel() const noexcept { return verifiedSource.channelCount >= 3; }
    /// "source=2ch device=2 transport=exclusivePCM channel=preserve
    /// exclusiveRequested=1 reason=stereoExclusiveAdmitted".
    std::string diagnosticSummary() const;

    // The rate compares as a double, so a NaN rate never makes two equal.
    bool operator==(const SVCorePCMExecutionAdmission&) const = default;
};

struct SVCorePCMExecutionAdmissionResolver {
    /// Only a verified mono or stereo source with exclusive requested runs
    /// exclusively; a missing count and three or more channels always run
    /// shared.
    static SVCorePCMExecutionAdmission resolve(const SVCorePCMChannelFacts& verifiedSource, double sourceSampleRate,
                                               std::int64_t deviceChannelCount, bool exclusiveRequested);
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCorePCMExecutionAdmission::Transport> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCorePCMExecutionAdmission::Transport::sharedPCM, std::string_view("sharedPCM")},
        std::pair{sorvan::SVCorePCMExecutionAdmission::Transport::exclusivePCM, std::string_view("exclusivePCM")},
    };
};
