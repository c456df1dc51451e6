#pragma once

#include "SorvanCore/DSD/SVCoreDSDOfflineFilterProfile.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvan {

/// How a DSD file is decimated to PCM. The PCM rate is always the DSD rate ÷
/// decimationFactor; outputSampleRate only steers the filter's cutoff.
/// Values decoded from JSON are taken as they stand; the decoder clamps them
/// at use (factor 8 … kMaxDecimationFactor, flush 256 … kMaxFlushFrameCount).
struct SVCoreDSDDecodeOptions {
    static constexpr std::int64_t kMinDecimationFactor = 8;
    static constexpr std::int64_t kMaxDecimationFactor = 4096;
    static constexpr std::int64_t kMinOutputSampleRate = 8000;
    static constexpr std::int64_t kMinFlushFrameCount = 256;
    /// Bounds the 16-bit chunk buffer (64 channels × 65,536 frames × 2 bytes = 8 MiB).
    static constexpr std::int64_t kMaxFlushFrameCount = 65536;

    std::optional<SVCoreDSDOfflineFilterProfile> filterProfile;
    std::int64_t decimationFactor = 64;
    std::int64_t outputSampleRate = 44100;
    std::int64_t flushFrameCount = 4096;

    /// Raises the factor to 8, the rate to 8,000 and the flush count to 256.
    static SVCoreDSDDecodeOptions make(std::int64_t decimationFactor, std::int64_t outputSampleRate,
                                       std::int64_t flushFrameCount,
                                       std::optional<SVCoreDSDOfflineFilterProfile> filterProfile = std::nullopt);

    /// Factor 128 from 22,579,200 Hz up, else 64; the rate ÷ factor rounded
    /// (at least 8,000); the flush count at least 256; no profile.
    static SVCoreDSDDecodeOptions defaults(const SVCoreDSDSourceInfo& info, std::int64_t flushFrameCount);
    /// The same options under the name the playback code uses.
    static SVCoreDSDDecodeOptions automatic(const SVCoreDSDSourceInfo& info, std::int64_t flushFrameCount) {
        return defaults(info, flushFrameCount);
    }

    /// The power-of-two factor (16 … 2048) whose rate is the smallest at or
    /// above the target, else the largest reachable; defaults without a
    /// usable target.
    static SVCoreDSDDecodeOptions forTargetRate(const SVCoreDSDSourceInfo& info,
                                                std::optional<std::int64_t> targetOutputSampleRate,
                                                std::int64_t flushFrameCount);

    bool operator==(const SVCoreDSDDecodeOptions&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreDSDDecodeOptions& options);
/// Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreDSDDecodeOptions& options);

enum class SVCoreDSDPCMQualityMode { balanced, hq };

inline constexpr SVCoreDSDPCMQualityMode kAllSVCoreDSDPCMQualityModes[] = {SVCoreDSDPCMQualityMode::balanced,
                                                                           SVCoreDSDPCMQualityMode::hq};
std::string_view toString(SVCoreDSDPCMQualityMode mode) noexcept;
std::optional<SVCoreDSDPCMQualityMode> qualityModeFromString(std::string_view text) noexcept;
/// "Balanced" or "HQ".
std::string_view displayName(SVCoreDSDPCMQualityMode mode) noexcept;
std::string_view rateSummary(SVCoreDSDPCMQualityMode mode) noexcept;
std::int64_t outputSampleRate(SVCoreDSDPCMQualityMode mode, const SVCoreDSDSourceInfo& info) noexcept;
std::int64_t outputSampleRate(SVCoreDSDPCMQualityMode mode, std::int64_t dsdRate) noexcept;

}  // namespace sorvan
