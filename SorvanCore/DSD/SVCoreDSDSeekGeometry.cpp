/*
 * Turns a per-channel sample index or a time into the byte where reading starts and the samples to
 * drop after it. The time form only computes an index and hands it to the index form, which rounds
 * down to a byte (DFF) or a block group (DSF). A position outside the data chunk gives none.
 */
#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"

#include <cmath>

namespace sorvan {

std::optional<SVCoreDSDStartPosition> SVCoreDSDSeekGeometry::startPosition(std::uint64_t s,
                                                                           const SVCoreDSDSourceInfo& info) noexcept {
    if (info.sampleCount < 8 || info.dataLength == 0 || s >= info.sampleCount) return std::nullopt;
    const std::uint64_t channels = arithmeticChannels(info);
    const std::uint64_t bytesPerChannel = info.sampleCount / 8;
    const std::uint64_t b = s / 8;
    std::uint64_t startOffset = 0;
    std::uint64_t alignedSample = 0;
    // Facts may be hand-made, so the products are checked for overflow.
    std::uint64_t step = 0;
    if (info.containerFormat == SVCoreDSDContainerFormat::dff) {
        // With 20 samples there are two whole bytes per channel, so sample 17, in the unfinished
        // third byte, gives none.
        if (b >= bytesPerChannel) return std::nullopt;
        if (__builtin_mul_overflow(channels, b, &step)) return std::nullopt;
        alignedSample = s & ~std::uint64_t{7};
    } else {
        const std::uint64_t block = arithmeticBlockSize(info);
        // With 4096-byte blocks and two channels, sample 40000 lies in byte 5000: reading starts
        // 8192 bytes into the data, at sample 32768, and 7232 samples are dropped.
        const std::uint64_t alignedByte = block * (b / block);
        if (alignedByte >= bytesPerChannel) return std::nullopt;
        if (__builtin_mul_overflow(alignedByte, channels, &step)) return std::nullopt;
        alignedSample = alignedByte * 8;
    }
    if (__builtin_add_overflow(info.dataOffset, step, &startOffset)) return std::nullopt;
    if (startOffset - info.dataOffset >= info.dataLength) return std::nullopt;
    return SVCoreDSDStartPosition{startOffset, s - alignedSample, info.sampleCount - alignedSample};
}

std::optional<SVCoreDSDStartPosition> SVCoreDSDSeekGeometry::startPosition(std::chrono::duration<double> seconds,
                                                                           const SVCoreDSDSourceInfo& info) noexcept {
    const double t = seconds.count();
    if (!std::isfinite(t)) return std::nullopt;
    if (t <= 0) return startPosition(std::uint64_t{0}, info);
    const double index = std::floor(t * static_cast<double>(info.sampleRate));
    // A negative rate ends here. The bound is 2^64, which no longer fits, and casting such a
    // double would be undefined.
    if (!(index >= 0) || index >= 18446744073709551616.0) return std::nullopt;
    return startPosition(static_cast<std::uint64_t>(index), info);
}

}  // namespace sorvan
