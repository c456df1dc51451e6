#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>

namespace sorvan {

/// Rates and amplitude limit of a PCM-to-DSD remodulation. The
/// initialiser limits its arguments; decoding keeps values as read, so the
/// remodulator checks the headroom again at use.
struct SVCorePCMToDSDRemodulatorOptions {
    std::int64_t inputSampleRate = 8000;
    std::int64_t outputDSDSampleRate = 8000;
    /// Every input sample is limited to ±headroom before the modulator.
    float headroom = 0.5f;

    /// Input rate at least 8000; output rate at least the limited input
    /// rate; headroom raised to 0.1, then lowered to 0.999 (a NaN passes).
    static SVCorePCMToDSDRemodulatorOptions make(std::int64_t inputSampleRate, std::int64_t outputDSDSampleRate,
                                                 float headroom);

    /// Output ÷ input rate when it divides exactly and is at least 1.
    std::optional<std::int64_t> oversamplingRatio() const noexcept;

    bool operator==(const SVCorePCMToDSDRemodulatorOptions&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCorePCMToDSDRemodulatorOptions& options);
/// Throws nadrel::json::DecodingError; all three keys are required.
void from_json(const nadrel::json::Json& json, SVCorePCMToDSDRemodulatorOptions& options);

}  // namespace sorvan
