#pragma once

#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"

#include <cstdint>
#include <optional>

namespace nadrel {

/// Where decoding of a DSD file starts for a requested sample, and how many
/// PCM frames prime the decimation filter before the first delivered one.
/// Counts are DSD samples per channel unless they say frames.
struct DSDSeekPlan {
    /// Samples before the published one that settle the decimation filter.
    static constexpr std::uint64_t kPrimingPrerollDSDSamples = 128;

    std::uint64_t requestedSample = 0;
    std::uint64_t prerollStartSample = 0;
    /// The first DSD sample whose PCM frame is delivered.
    std::uint64_t publishedFromSample = 0;
    /// Frames decoded from prerollStartSample and dropped before delivery.
    std::int64_t framesConsumedBeforePublish = 0;
    std::uint64_t primingPrerollDSDSamples = 0;
    /// Samples between the container's aligned read start and prerollStartSample.
    std::uint64_t alignmentSkipDSDSamples = 0;
    std::int64_t alignmentSkipPCMFrames = 0;
    std::uint64_t alignmentResidualDSDSamples = 0;

    bool operator==(const DSDSeekPlan&) const = default;

    /// None for a factor other than 16, 32, 64 or 128, or when the preroll
    /// start lies outside the file's data.
    static std::optional<DSDSeekPlan> make(std::uint64_t requestedSample, const sorvan::SVCoreDSDSourceInfo& sourceInfo,
                                           std::int64_t decimationFactor);
};

}  // namespace nadrel
