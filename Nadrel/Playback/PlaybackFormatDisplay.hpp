#pragma once

#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackSignalPath.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <optional>
#include <string>

namespace nadrel {

/// The two short lines under the track title in the player bar and the
/// now-playing view (what the source is, what reaches the output), the
/// bit-perfect badge, and one diagnostic line for support. A pure value,
/// recomputed whenever one of its inputs changes.
struct PlaybackFormatDisplay {
    static constexpr const char* kSeparator = " · ";

    std::string sourceLine;
    std::string outputLine;
    bool isBitPerfect = false;
    std::string diagnosticSummary;

    bool operator==(const PlaybackFormatDisplay&) const = default;

    /// No display without a track.
    static std::optional<PlaybackFormatDisplay> make(const std::optional<Track>& track,
                                                     std::optional<DeliveryKind> deliveryKind,
                                                     const std::optional<PlaybackSignalPath>& signalPath,
                                                     const PlaybackOutputStatus& outputStatus,
                                                     const sorvan::SVStreamingPolicy& streamingPolicy,
                                                     sorvan::SVStreamNetworkContext networkContext);

    /// "44.1 kHz", "48 kHz", "2.8 MHz", "1000 Hz"; empty for no rate, a rate
    /// not above 0 or one that is not finite.
    static std::string rateText(std::optional<double> hertz);
};

}  // namespace nadrel
