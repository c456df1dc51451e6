#pragma once

#include "Platform/Json/EnumText.hpp"
#include "SorvanCore/Output/SVCoreAudioDeviceCapability.hpp"

#include <optional>
#include <string>

namespace sorvan {

enum class SVCoreSampleRateStrategy { exactMatch, sameFamilyUpsampling, sameFamilyDownsampling, fallbackToSystemSRC };

/// The nominal rate a device should run at for a source, and how it was found.
struct SVCoreSampleRateDecision {
    double targetSampleRate = 0;  ///< Hz; 0 when no rate was chosen
    SVCoreSampleRateStrategy strategy = SVCoreSampleRateStrategy::fallbackToSystemSRC;
    std::optional<SVCoreSampleRateProvenance> provenance;  ///< none when no rate was chosen
    /// Why no rate was chosen: "sourceSampleRateMissing", "verificationRequired",
    /// "noDeviceRates", "unknownSourceFamily" or "noSameFamilyRate".
    std::optional<std::string> reason;

    bool requiresVerification() const noexcept { return provenance == SVCoreSampleRateProvenance::advertised; }
    bool isUsable() const noexcept { return targetSampleRate > 0; }
    /// "target=0 strategy=fallbackToSystemSRC provenance=none reason=noSameFamilyRate".
    std::string diagnosticSummary() const;

    bool operator==(const SVCoreSampleRateDecision&) const = default;
};

/// Chooses the device rate for a source: the source rate when the device
/// offers it, else the nearest higher rate of the same family (44.1 kHz or
/// 48 kHz multiples), else the nearest lower one, else none, leaving the
/// conversion to the system. Pure; touches no device.
struct SVCoreSampleRateDecisionEngine {
    static constexpr double kMatchTolerance = 0.5;  ///< Hz, strictly less

    /// The device's observed rate plays no part. Verified rates, when there
    /// are any, are the only candidates; advertised ones count only when
    /// allowed. A source rate that is absent, not above 0 or NaN is missing.
    static SVCoreSampleRateDecision decide(std::optional<double> sourceSampleRate,
                                           const SVCoreAudioDeviceCapability& device, bool allowUnverifiedRates);
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreSampleRateStrategy> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreSampleRateStrategy::exactMatch, std::string_view("exactMatch")},
        std::pair{sorvan::SVCoreSampleRateStrategy::sameFamilyUpsampling, std::string_view("sameFamilyUpsampling")},
        std::pair{sorvan::SVCoreSampleRateStrategy::sameFamilyDownsampling,
                  std::string_view("sameFamilyDownsampling")},
        std::pair{sorvan::SVCoreSampleRateStrategy::fallbackToSystemSRC, std::string_view("fallbackToSystemSRC")},
    };
};
