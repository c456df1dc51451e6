#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>

namespace sorvan {

/// What one remodulation call converted.
struct SVCorePCMToDSDRemodulationReport {
    std::int64_t inputFrames = 0;
    std::int64_t outputBytesPerChannel = 0;
    std::int64_t outputBitsPerChannel = 0;
    std::int64_t oversamplingRatio = 0;
    /// Input samples, over all channels, that the headroom limit changed
    /// (NaN samples included).
    std::int64_t clippedSampleCount = 0;

    bool operator==(const SVCorePCMToDSDRemodulationReport&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCorePCMToDSDRemodulationReport& report);
/// Throws nadrel::json::DecodingError; all five keys are required.
void from_json(const nadrel::json::Json& json, SVCorePCMToDSDRemodulationReport& report);

}  // namespace sorvan
