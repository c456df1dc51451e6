#pragma once

#include "Platform/Json/EnumText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sorvan {

/// Which list a chosen device rate came from.
enum class SVCoreSampleRateProvenance { verified, advertised };

/// What is known of an output device's nominal rates.
struct SVCoreAudioDeviceCapability {
    std::vector<double> advertisedSampleRates;  ///< Hz, ascending
    std::vector<double> verifiedSampleRates;    ///< Hz, ascending
    std::optional<double> observedSampleRate;   ///< Hz, the current rate when known

    SVCoreAudioDeviceCapability() = default;
    /// Sorts copies of both lists ascending (duplicates stay; NaN entries go
    /// last, so a damaged list never breaks the ordering).
    SVCoreAudioDeviceCapability(std::vector<double> advertisedSampleRates, std::vector<double> verifiedSampleRates,
                                std::optional<double> observedSampleRate);

    static const SVCoreAudioDeviceCapability& unknown();

    bool hasVerifiedSampleRates() const noexcept { return !verifiedSampleRates.empty(); }
    /// The verified rates when there are any, else the advertised ones.
    const std::vector<double>& decisionCandidates() const noexcept;
    std::optional<SVCoreSampleRateProvenance> decisionProvenance() const noexcept;

    /// 44100 or 48000 for whole multiples of either (within 1e-6 of a whole
    /// ratio), else 0 (also for rates of 0 or less, NaN and infinities).
    static double familyBase(double rate) noexcept;

    /// "advertised=[44100, 48000, 96000] verified=[] observed=48000".
    std::string diagnosticSummary() const;

    bool operator==(const SVCoreAudioDeviceCapability&) const = default;
};

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreSampleRateProvenance> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreSampleRateProvenance::verified, std::string_view("verified")},
        std::pair{sorvan::SVCoreSampleRateProvenance::advertised, std::string_view("advertised")},
    };
};
