#include "Nadrel/DirectOutput/DSDSeekPlan.hpp"

#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"

namespace nadrel {

std::optional<DSDSeekPlan> DSDSeekPlan::make(std::uint64_t requestedSample, const sorvan::SVCoreDSDSourceInfo& sourceInfo,
                                             std::int64_t decimationFactor) {
    // The filters of these factors settle within 128 DSD samples; for any
    // other factor there is no known priming length.
    if (decimationFactor != 16 && decimationFactor != 32 && decimationFactor != 64 && decimationFactor != 128)
        return std::nullopt;
    const auto factor = static_cast<std::uint64_t>(decimationFactor);
    const std::uint64_t published = requestedSample / factor * factor;
    const std::uint64_t prerollStart =
        published >= kPrimingPrerollDSDSamples ? published - kPrimingPrerollDSDSamples : 0;
    const auto position = sorvan::SVCoreDSDSeekGeometry::startPosition(prerollStart, sourceInfo);
    if (!position) return std::nullopt;

    DSDSeekPlan plan;
    plan.requestedSample = requestedSample;
    plan.prerollStartSample = prerollStart;
    plan.publishedFromSample = published;
    plan.framesConsumedBeforePublish = static_cast<std::int64_t>((published - prerollStart) / factor);
    plan.primingPrerollDSDSamples = kPrimingPrerollDSDSamples;
    plan.alignmentSkipDSDSamples = position->skipDSDSamplesPerChannel;
    plan.alignmentSkipPCMFrames = static_cast<std::int64_t>(position->skipDSDSamplesPerChannel / factor);
    plan.alignmentResidualDSDSamples = position->skipDSDSamplesPerChannel % factor;
    return plan;
}

}  // namespace nadrel
