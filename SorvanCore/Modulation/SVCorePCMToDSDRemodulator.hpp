#pragma once

#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulationReport.hpp"
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulatorError.hpp"
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulatorOptions.hpp"
#include "SorvanCore/Modulation/SVCorePCMToDSDStreamingRemodulationState.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace sorvan {

/// PCM to 1-bit DSD. Conventions:
/// - Each sample is limited to ±headroom, held for m = output ÷ input rate
///   bit periods (no interpolation filter) and fed to a second-order
///   sigma-delta modulator in single precision; one byte buffer per channel,
///   bits in time order, most significant first, a set bit for +1; a last
///   partial byte keeps zeros in its low bits.
/// - A NaN sample is taken as silence and counted as clipped. A headroom
///   outside 0.1 … 0.999 (possible only in decoded options) is limited to
///   that range, as the options' initialiser limits it; a NaN headroom is
///   taken as 0.5. So one bad value never leaves a channel stuck at full
///   scale.
/// - One-shot forms start every channel from a fresh state; streaming forms
///   continue from and update the caller's state. Byte packing restarts with
///   every call, so successive calls join into one bitstream only when each
///   call's bit count is a multiple of 8.
/// - Errors (SVCorePCMToDSDRemodulatorError) produce no output and leave a
///   streaming state unchanged. A bit count beyond 64-bit range throws
///   std::length_error.
namespace SVCorePCMToDSDRemodulator {

using Result = std::pair<std::vector<std::vector<std::uint8_t>>, SVCorePCMToDSDRemodulationReport>;

Result remodulate(const std::vector<std::vector<float>>& planarPCM, const SVCorePCMToDSDRemodulatorOptions& options);
Result remodulate(std::span<const float> interleavedPCM, std::int64_t channels,
                  const SVCorePCMToDSDRemodulatorOptions& options);
Result remodulateStreaming(std::span<const float> interleavedPCM, std::int64_t channels,
                           SVCorePCMToDSDStreamingRemodulationState& state);
/// Interleaved 32-bit floats in the machine's byte order.
Result remodulateStreaming(std::span<const std::uint8_t> interleavedPCMData, std::int64_t channels,
                           SVCorePCMToDSDStreamingRemodulationState& state);
Result remodulateStreaming(const std::vector<std::vector<float>>& planarPCM,
                           SVCorePCMToDSDStreamingRemodulationState& state);

}  // namespace SVCorePCMToDSDRemodulator

}  // namespace sorvan
