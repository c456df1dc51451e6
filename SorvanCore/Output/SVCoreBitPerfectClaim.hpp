#pragma once

#include "Platform/Json/EnumText.hpp"

#include <optional>
#include <string>

namespace sorvan {

/// The first stage a source's samples pass before any processing: a decoder
/// that gives back the source's own PCM, a DSD-to-PCM conversion, a lossy
/// decoder, or a decoder of unknown exactness.
enum class SVCoreSourceFirstStage { losslessDecode, dsdToPCM, lossyDecode, unknown };

/// When an output may call its signal bit-perfect. "No processing stage
/// alters the signal" is not enough on its own: a path that names no stage
/// after a DSD-to-PCM conversion or a lossy decoder plays samples the source
/// never held, so it is at best "no further processing", never bit-perfect.
struct SVCoreBitPerfectClaim {
    /// DSD first (its PCM is always a conversion), then a lossy source, then
    /// an exact decode; anything else is unknown.
    static constexpr SVCoreSourceFirstStage firstStage(bool isDSDSource, bool lossySource,
                                                       bool decodeIsLossless) noexcept {
        if (isDSDSource) return SVCoreSourceFirstStage::dsdToPCM;
        if (lossySource) return SVCoreSourceFirstStage::lossyDecode;
        if (decodeIsLossless) return SVCoreSourceFirstStage::losslessDecode;
        return SVCoreSourceFirstStage::unknown;
    }

    /// True only for an exact decode followed by no altering stage
    /// (`firstProcessingStage` none).
    static bool isBitPerfect(SVCoreSourceFirstStage firstStage,
                             const std::optional<std::string>& firstProcessingStage) noexcept {
        return firstStage == SVCoreSourceFirstStage::losslessDecode && !firstProcessingStage;
    }
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreSourceFirstStage> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreSourceFirstStage::losslessDecode, std::string_view("losslessDecode")},
        std::pair{sorvan::SVCoreSourceFirstStage::dsdToPCM, std::string_view("dsdToPCM")},
        std::pair{sorvan::SVCoreSourceFirstStage::lossyDecode, std::string_view("lossyDecode")},
        std::pair{sorvan::SVCoreSourceFirstStage::unknown, std::string_view("unknown")},
    };
};
