/*
 * Picks the decimation factor and output rate for a DSD decode, converts these options to and from
 * JSON, and holds the fixed texts and rates of the two quality modes. forTargetRate searches for a
 * factor that suits a wanted PCM rate and falls back to defaults when it has no usable target or
 * no usable factor. Both derive the output rate from the chosen factor through roundedRate,
 * whereas make keeps the caller's rate. All three raise values to the floors declared with the
 * struct; the JSON reader does not.
 */
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"

#include <algorithm>
#include <cmath>

namespace sorvan {

namespace json = nadrel::json;

namespace {

// 2,822,400 Hz ÷ 64 gives 44,100. The factor must not be zero; the callers pass 16 or more. When
// the floor of 8,000 applies, the result is no longer the DSD rate ÷ factor.
std::int64_t roundedRate(std::int64_t dsdRate, std::int64_t factor) {
    const double rate = std::round(static_cast<double>(dsdRate) / static_cast<double>(factor));
    return std::max<std::int64_t>(SVCoreDSDDecodeOptions::kMinOutputSampleRate, static_cast<std::int64_t>(rate));
}

}  // namespace

SVCoreDSDDecodeOptions SVCoreDSDDecodeOptions::make(std::int64_t decimationFactor, std::int64_t outputSampleRate,
                                                    std::int64_t flushFrameCount,
                                                    std::optional<SVCoreDSDOfflineFilterProfile> filterProfile) {
    SVCoreDSDDecodeOptions options;
    options.filterProfile = filterProfile;
    options.decimationFactor = std::max(decimationFactor, kMinDecimationFactor);
    options.outputSampleRate = std::max(outputSampleRate, kMinOutputSampleRate);
    options.flushFrameCount = std::max(flushFrameCount, kMinFlushFrameCount);
    return options;
}

SVCoreDSDDecodeOptions SVCoreDSDDecodeOptions::defaults(const SVCoreDSDSourceInfo& info,
                                                        std::int64_t flushFrameCount) {
    SVCoreDSDDecodeOptions options;
    // Doubling the factor here keeps the output at the rate of the step below: 11,289,600 ÷ 64 and
    // 22,579,200 ÷ 128 both give 176,400 Hz.
    options.decimationFactor = info.sampleRate >= 22'579'200 ? 128 : 64;
    options.outputSampleRate = roundedRate(info.sampleRate, options.decimationFactor);
    options.flushFrameCount = std::max(flushFrameCount, kMinFlushFrameCount);
    return options;
}

SVCoreDSDDecodeOptions SVCoreDSDDecodeOptions::forTargetRate(const SVCoreDSDSourceInfo& info,
                                                             std::optional<std::int64_t> target,
                                                             std::int64_t flushFrameCount) {
    if (!target || *target <= 0) return defaults(info, flushFrameCount);
    std::optional<std::int64_t> above;  // smallest rate at or above the target
    std::optional<std::int64_t> best;   // largest rate overall
    for (std::int64_t factor = 16; factor <= 2048; factor *= 2) {
        // Factors that would take the output below 8,000 Hz are passed over: from 2,822,400 Hz,
        // 256 still counts (11,025 Hz) but 512 does not (5,512 Hz).
        if (info.sampleRate / factor < 8000) continue;
        const double rate = static_cast<double>(info.sampleRate) / static_cast<double>(factor);
        const auto rateOf = [&](std::int64_t f) { return static_cast<double>(info.sampleRate) / static_cast<double>(f); };
        // Rates fall as the factor grows, so each later factor that still meets the target
        // replaces the earlier one. For 5,644,800 Hz and a target of 88,200, the factors 16, 32
        // and 64 are taken in turn; 128 gives 44,100 and is refused, leaving 64.
        if (rate >= static_cast<double>(*target) && (!above || rate < rateOf(*above))) above = factor;
        // The first factor that passes the 8,000 Hz test stays the best, because later rates are
        // lower. It is the answer when the target is out of reach: 2,822,400 Hz with a target of
        // 192,000 gives factor 16 and 176,400 Hz.
        if (!best || rate > rateOf(*best)) best = factor;
    }
    // Empty when even factor 16 stays below 8,000 Hz, that is for DSD rates under 128,000 Hz.
    if (!best) return defaults(info, flushFrameCount);
    const std::int64_t factor = std::max<std::int64_t>(above.value_or(*best), kMinDecimationFactor);
    SVCoreDSDDecodeOptions options;
    options.decimationFactor = factor;
    options.outputSampleRate = roundedRate(info.sampleRate, factor);
    options.flushFrameCount = std::max(flushFrameCount, kMinFlushFrameCount);
    return options;
}

void to_json(json::Json& out, const SVCoreDSDDecodeOptions& options) {
    out = json::Json::object();
    // The key is left out when there is no profile, and from_json reads it as optional to match.
    if (options.filterProfile) out["filterProfile"] = *options.filterProfile;
    json::put(out, "decimationFactor", options.decimationFactor);
    json::put(out, "outputSampleRate", options.outputSampleRate);
    json::put(out, "flushFrameCount", options.flushFrameCount);
}

void from_json(const json::Json& in, SVCoreDSDDecodeOptions& options) {
    options.filterProfile = json::optional<SVCoreDSDOfflineFilterProfile>(in, "filterProfile");
    options.decimationFactor = json::required<std::int64_t>(in, "decimationFactor");
    options.outputSampleRate = json::required<std::int64_t>(in, "outputSampleRate");
    options.flushFrameCount = json::required<std::int64_t>(in, "flushFrameCount");
}

std::string_view toString(SVCoreDSDPCMQualityMode mode) noexcept {
    return mode == SVCoreDSDPCMQualityMode::balanced ? "balanced" : "hq";
}

// The match is exact and case-sensitive: it accepts what toString returns, but not the display
// names "Balanced" and "HQ".
std::optional<SVCoreDSDPCMQualityMode> qualityModeFromString(std::string_view text) noexcept {
    if (text == "balanced") return SVCoreDSDPCMQualityMode::balanced;
    if (text == "hq") return SVCoreDSDPCMQualityMode::hq;
    return std::nullopt;
}

std::string_view displayName(SVCoreDSDPCMQualityMode mode) noexcept {
    return mode == SVCoreDSDPCMQualityMode::balanced ? "Balanced" : "HQ";
}

std::string_view rateSummary(SVCoreDSDPCMQualityMode mode) noexcept {
    return mode == SVCoreDSDPCMQualityMode::balanced ? "DSD64->88.2k, DSD128/256/512->176.4k"
                                                     : "DSD64->176.4k, DSD128->352.8k, DSD256/512->705.6k";
}

// The bounds are inclusive and lie one below 5,644,800 and 11,289,600, so those rates fall into
// the next band. Balanced stays at 176,400 from the second band up, while hq doubles at each step.
std::int64_t outputSampleRate(SVCoreDSDPCMQualityMode mode, std::int64_t dsdRate) noexcept {
    const bool balanced = mode == SVCoreDSDPCMQualityMode::balanced;
    if (dsdRate <= 5'644'799) return balanced ? 88'200 : 176'400;
    if (dsdRate <= 11'289'599) return balanced ? 176'400 : 352'800;
    return balanced ? 176'400 : 705'600;
}

std::int64_t outputSampleRate(SVCoreDSDPCMQualityMode mode, const SVCoreDSDSourceInfo& info) noexcept {
    return outputSampleRate(mode, info.sampleRate);
}

}  // namespace sorvan
