#pragma once

#include "Platform/Json/EnumText.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// How many channels a source or format has, with its channel-layout tag
/// when one is known (layout ID in the upper 16 bits, channel count in the
/// lower 16, as the layout tags of the output platform are built).
struct SVCorePCMChannelFacts {
    std::int64_t channelCount = 0;  ///< 0 or less when the count is missing
    std::optional<std::uint32_t> layoutTag;

    static const SVCorePCMChannelFacts unknown;

    bool isMultichannel() const noexcept { return channelCount >= 3; }
    /// "unknown" below one channel; else "2ch", or "6ch layout=7929862".
    std::string summary() const;
    /// "Mono", "Stereo", "5.1" ...; the count and "ch" outside 0...8.
    std::string channelLabel() const;

    bool operator==(const SVCorePCMChannelFacts&) const = default;
};

std::string channelLabel(std::int64_t channelCount);

/// How a source's channels reach the device.
enum class SVCorePCMChannelPolicy { preserve, mapToDevice, downmix };

/// Only mono and stereo may run on the exclusive path.
struct SVCorePCMChannelCapability {
    static constexpr bool allowsExclusive(std::int64_t channelCount) noexcept {
        return channelCount == 1 || channelCount == 2;
    }
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCorePCMChannelPolicy> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCorePCMChannelPolicy::preserve, std::string_view("preserve")},
        std::pair{sorvan::SVCorePCMChannelPolicy::mapToDevice, std::string_view("mapToDevice")},
        std::pair{sorvan::SVCorePCMChannelPolicy::downmix, std::string_view("downmix")},
    };
};
