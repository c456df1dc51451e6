#include "SorvanCore/Output/SVCorePCMFormatFactory.hpp"

#include <cmath>

namespace sorvan {

std::optional<std::uint32_t> SVCorePCMFormatFactory::canonicalLayoutTag(std::int64_t channels) noexcept {
    switch (channels) {
        case 3: return 0x710003;  // MPEG 3.0 A
        case 4: return 0x6C0004;  // Quadraphonic
        case 5: return 0x750005;  // MPEG 5.0 A
        case 6: return 0x790006;  // MPEG 5.1 A
        case 7: return 0x7D0007;  // MPEG 6.1 A
        case 8: return 0x7E0008;  // MPEG 7.1 A
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> SVCorePCMFormatFactory::layoutChannelCount(std::uint32_t layoutTag) noexcept {
    // Tags with a zero count (channel descriptions, channel bitmap) name no
    // fixed layout and cannot be built from the tag alone.
    const std::int64_t count = layoutTag & 0xFFFFu;
    if (count == 0) return std::nullopt;
    return count;
}

SVCorePCMChannelFacts SVCorePCMFormatFactory::facts(const SVCorePCMFormat& format) noexcept {
    return {format.channelCount, format.layoutTag};
}

std::optional<SVCorePCMFormat> SVCorePCMFormatFactory::make(double sampleRate, std::int64_t channels,
                                                            std::optional<std::uint32_t> layoutTag,
                                                            bool interleaved) noexcept {
    // An infinite rate is as unusable as a missing one.
    if (!(sampleRate > 0) || std::isinf(sampleRate) || channels <= 0) return std::nullopt;
    if (channels <= 2) return SVCorePCMFormat{sampleRate, channels, interleaved, std::nullopt};
    const auto tag = layoutTag ? layoutTag : canonicalLayoutTag(channels);
    if (!tag) return std::nullopt;
    const auto layoutChannels = layoutChannelCount(*tag);
    if (!layoutChannels || *layoutChannels != channels) return std::nullopt;
    return SVCorePCMFormat{sampleRate, channels, interleaved, tag};
}

}  // namespace sorvan
