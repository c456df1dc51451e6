#pragma once

#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulatorOptions.hpp"

#include <cstdint>
#include <vector>

namespace sorvan {

namespace SVCorePCMToDSDRemodulator {

/// The memory of one channel's second-order modulator.
struct ModulatorState {
    float integrator1 = 0;
    /// Its sign decides the output bit.
    float integrator2 = 0;
    /// +1 or −1; 0 before the first step.
    float lastOutput = 0;
    bool operator==(const ModulatorState&) const = default;
};

struct StreamingAccess;

}  // namespace SVCorePCMToDSDRemodulator

/// The caller-owned memory of a streaming remodulation: the options of
/// every call and one modulator state per channel. Only the streaming
/// operations change it; callers may read it.
class SVCorePCMToDSDStreamingRemodulationState {
public:
    /// The channel count is raised to at least 1 (and limited to 1024).
    SVCorePCMToDSDStreamingRemodulationState(std::int64_t channels, SVCorePCMToDSDRemodulatorOptions options);

    const SVCorePCMToDSDRemodulatorOptions& options() const noexcept { return options_; }
    std::int64_t channels() const noexcept { return channels_; }
    const std::vector<SVCorePCMToDSDRemodulator::ModulatorState>& channelStates() const noexcept {
        return channelStates_;
    }

    bool operator==(const SVCorePCMToDSDStreamingRemodulationState&) const = default;

private:
    friend struct SVCorePCMToDSDRemodulator::StreamingAccess;

    SVCorePCMToDSDRemodulatorOptions options_;
    std::int64_t channels_;
    std::vector<SVCorePCMToDSDRemodulator::ModulatorState> channelStates_;
};

namespace SVCorePCMToDSDRemodulator {

/// Admission of a streaming call presenting `presentedChannels` (0 counts as
/// 1): throws channelLengthMismatch when it differs from the state's count,
/// nonIntegralOversampling when the state's rates do not divide; answers
/// the oversampling ratio.
std::int64_t validateStreamingCall(std::int64_t presentedChannels,
                                   const SVCorePCMToDSDStreamingRemodulationState& state);

}  // namespace SVCorePCMToDSDRemodulator

}  // namespace sorvan
