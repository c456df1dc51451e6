#pragma once

#include "SorvanCore/Output/SVCorePCMChannelFacts.hpp"

#include <cstdint>
#include <optional>

namespace sorvan {

/// A 32-bit float PCM format: what the PCM sources deliver and the exclusive
/// backend plays. Mono and stereo carry no channel layout; three or more
/// channels always carry one whose channel count equals the format's.
struct SVCorePCMFormat {
    double sampleRate = 0;  ///< Hz, above 0
    std::int64_t channelCount = 0;
    bool interleaved = true;
    std::optional<std::uint32_t> layoutTag;

    static constexpr int kBitsPerSample = 32;  ///< float samples, always

    bool operator==(const SVCorePCMFormat&) const = default;
};

struct SVCorePCMFormatFactory {
    /// The layout tag a format of 3 to 8 channels takes when none is given
    /// (MPEG 3.0 A, Quadraphonic, MPEG 5.0 A, MPEG 5.1 A, MPEG 6.1 A,
    /// MPEG 7.1 A); none for any other count.
    static std::optional<std::uint32_t> canonicalLayoutTag(std::int64_t channels) noexcept;

    /// The channel count a layout tag describes (its lower 16 bits); none
    /// for tags that describe their channels some other way (count 0).
    static std::optional<std::int64_t> layoutChannelCount(std::uint32_t layoutTag) noexcept;

    /// The channel count and layout tag of a format.
    static SVCorePCMChannelFacts facts(const SVCorePCMFormat& format) noexcept;

    /// A float format, or none when the rate is not above 0 (NaN included) or
    /// infinite,
    /// the count is 0 or less, or three or more channels find no layout tag
    /// or a tag whose channel count is not the requested one. A tag given for
    /// mono or stereo is ignored.
    static std::optional<SVCorePCMFormat> make(double sampleRate, std::int64_t channels,
                                               std::optional<std::uint32_t> layoutTag, bool interleaved) noexcept;
};

}  // namespace sorvan
