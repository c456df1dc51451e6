#pragma once

#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace sorvan {

/// Where reading starts for a wanted DSD sample: a byte boundary (DFF) or a
/// block-group boundary (DSF), the samples per channel to decode and drop
/// after it, and the samples per channel from there to the end.
struct SVCoreDSDStartPosition {
    std::uint64_t byteOffset = 0;
    std::uint64_t skipDSDSamplesPerChannel = 0;
    std::uint64_t remainingSampleCountPerChannel = 0;

    bool operator==(const SVCoreDSDStartPosition&) const = default;
};

/// How DSD samples lie in the two containers. DFF data is byte-interleaved
/// (byte k of every channel, then byte k+1); DSF data is a run of block
/// groups (one block per channel, the last block of each channel padded).
/// Stateless; never fails: a position outside the data gives none.
struct SVCoreDSDSeekGeometry {
    /// For a per-channel sample index.
    static std::optional<SVCoreDSDStartPosition> startPosition(std::uint64_t sampleIndex,
                                                               const SVCoreDSDSourceInfo& info) noexcept;
    /// For a time: sample floor(t × rate), 0 for t ≤ 0; none for a time that
    /// is not finite or whose index does not fit.
    static std::optional<SVCoreDSDStartPosition> startPosition(std::chrono::duration<double> seconds,
                                                               const SVCoreDSDSourceInfo& info) noexcept;
};

/// Channels for arithmetic: at least 1.
inline std::uint64_t arithmeticChannels(const SVCoreDSDSourceInfo& info) noexcept {
    return info.channels > 0 ? static_cast<std::uint64_t>(info.channels) : 1;
}
/// DSF block size: the declared one (at least 1), else 4096.
inline std::uint64_t arithmeticBlockSize(const SVCoreDSDSourceInfo& info) noexcept {
    return info.dsfBlockSize ? static_cast<std::uint64_t>(std::max<std::int64_t>(*info.dsfBlockSize, 1)) : 4096;
}

}  // namespace sorvan
