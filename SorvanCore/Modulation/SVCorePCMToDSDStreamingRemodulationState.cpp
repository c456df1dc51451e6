/*
 * Sets up the per-channel memory of a streaming remodulation and checks a call against it before
 * any sample is processed.
 */
#include "SorvanCore/Modulation/SVCorePCMToDSDStreamingRemodulationState.hpp"

#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulatorError.hpp"

#include <algorithm>

namespace sorvan {

namespace {
// A channel count from outside must not size an allocation without bound.
constexpr std::int64_t kMaxChannels = 1024;
}  // namespace

// The members are initialised in declaration order, so channels_ already holds the limited count
// when it sizes channelStates_. Reordering the declarations would break this.
SVCorePCMToDSDStreamingRemodulationState::SVCorePCMToDSDStreamingRemodulationState(
    std::int64_t channels, SVCorePCMToDSDRemodulatorOptions options)
    : options_(options),
      channels_(std::clamp<std::int64_t>(channels, 1, kMaxChannels)),
      channelStates_(static_cast<std::size_t>(channels_)) {}

std::int64_t SVCorePCMToDSDRemodulator::validateStreamingCall(std::int64_t presentedChannels,
                                                              const SVCorePCMToDSDStreamingRemodulationState& state) {
    // This repeats the constructor's lower limit but not its upper one: a state asked for 2000
    // channels holds 1024, and presenting 2000 then throws a mismatch.
    const std::int64_t n = std::max<std::int64_t>(presentedChannels, 1);
    if (state.channels() != n) throw SVCorePCMToDSDRemodulatorError::channelLengthMismatch(state.channels(), n);
    const auto ratio = state.options().oversamplingRatio();
    if (!ratio) {
        throw SVCorePCMToDSDRemodulatorError::nonIntegralOversampling(state.options().inputSampleRate,
                                                                      state.options().outputDSDSampleRate);
    }
    return *ratio;
}

}  // namespace sorvan
