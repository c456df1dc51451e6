/*
 * Builds, checks and serialises the rate and headroom settings of a remodulation. Two paths fill
 * the same struct: make limits its arguments, while decoding stores what it reads, so
 * oversamplingRatio cannot assume a limited rate and tests for unusable ones itself.
 */
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulatorOptions.hpp"

#include <algorithm>

namespace sorvan {

SVCorePCMToDSDRemodulatorOptions SVCorePCMToDSDRemodulatorOptions::make(std::int64_t inputSampleRate,
                                                                        std::int64_t outputDSDSampleRate,
                                                                        float headroom) {
    SVCorePCMToDSDRemodulatorOptions options;
    options.inputSampleRate = std::max<std::int64_t>(inputSampleRate, 8000);
    // The output floor is the input rate after limiting, so this must follow the line above: 4000
    // in and 2000 out become 8000 and 8000, a ratio of 1.
    options.outputDSDSampleRate = std::max(outputDSDSampleRate, options.inputSampleRate);
    // Comparisons written so that a NaN passes unchanged.
    float h = headroom;
    if (h < 0.1f) h = 0.1f;
    if (h > 0.999f) h = 0.999f;
    options.headroom = h;
    return options;
}

std::optional<std::int64_t> SVCorePCMToDSDRemodulatorOptions::oversamplingRatio() const noexcept {
    if (inputSampleRate == 0) return std::nullopt;
    // INT64_MIN ÷ −1 overflows; no real rate pair is negative anyway.
    if (inputSampleRate == -1) return std::nullopt;
    // 2822400 over 44100 divides exactly and gives 64; over 48000 it leaves 38400, so there is no
    // ratio.
    if (outputDSDSampleRate % inputSampleRate != 0) return std::nullopt;
    const std::int64_t ratio = outputDSDSampleRate / inputSampleRate;
    // A zero output rate passes the remainder test with ratio 0, and rates of opposite sign can
    // give a negative one; both are refused here.
    if (ratio < 1) return std::nullopt;
    return ratio;
}

void to_json(nadrel::json::Json& out, const SVCorePCMToDSDRemodulatorOptions& options) {
    out = nadrel::json::Json::object();
    nadrel::json::put(out, "inputSampleRate", options.inputSampleRate);
    nadrel::json::put(out, "outputDSDSampleRate", options.outputDSDSampleRate);
    nadrel::json::put(out, "headroom", static_cast<double>(options.headroom));
}

void from_json(const nadrel::json::Json& in, SVCorePCMToDSDRemodulatorOptions& options) {
    options.inputSampleRate = nadrel::json::required<std::int64_t>(in, "inputSampleRate");
    options.outputDSDSampleRate = nadrel::json::required<std::int64_t>(in, "outputDSDSampleRate");
    options.headroom = static_cast<float>(nadrel::json::required<double>(in, "headroom"));
}

}  // namespace sorvan
