#pragma once

#include "SorvanCore/DoP/SVCoreDoPMarker.hpp"

#include <cstdint>
#include <vector>

namespace sorvan {

/// DoP silence for a consumer that runs short: the DSD idle pattern 0x69
/// (equal ones and zeros, no DC) under valid alternating markers, so a DoP
/// receiver stays locked instead of dropping to PCM and clicking. Each word
/// is a 32-bit little-endian container of the 24-bit word [69 69 marker]:
/// aligned low = 69 69 m 00 in memory, aligned high = 00 69 69 m.
struct SVCoreDoPMuteFrameStrategy {
    static constexpr std::uint8_t idleByte = 0x69;

    /// One frame of `channels` mute words with `marker`; empty for fewer
    /// than one channel.
    static std::vector<std::uint8_t> muteFrame(std::int64_t channels, bool alignedHigh, SVCoreDoPMarker marker);

    /// Writes `frameCount` frames (4 × channels bytes each) at `destination`,
    /// toggling the marker from frame to frame starting with `startMarker`,
    /// and returns the marker after the last frame. Writes nothing for a
    /// frame or channel count below 1. Safe on the real-time thread: no
    /// allocation, no lock.
    static SVCoreDoPMarker fillMuteFrames(std::uint8_t* destination, std::int64_t frameCount, std::int64_t channels,
                                          bool alignedHigh, SVCoreDoPMarker startMarker) noexcept;
};

}  // namespace sorvan
