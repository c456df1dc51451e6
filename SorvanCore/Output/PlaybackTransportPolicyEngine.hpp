#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/Output/RouteModel.hpp"

#include <optional>

namespace sorvan {

// DoP (DSD over PCM, open standard 1.1) carries 16 DSD bits per channel in
// each 24-bit PCM sample under a marker byte, so the PCM carrier rate is the
// DSD rate divided by 16 (DSD64 = 2822400 Hz rides on 176400 Hz). The policy
// below only decides whether and at which rate; the packers build the words.

enum class TransportMode { pcm, doP, unsupported };

enum class DoPFallbackReason {
    sourceNotDSD,
    sourceProbeUnavailable,
    policyDisabled,
    routeNotUSBDAC,
    routeDoesNotSupportDoP,
    routeMayResample,
    integer24OutputRequired,
    unsupportedDSDRate,
    insufficientMaxSampleRate,
};

enum class DoPDegradationTier { none, dsd512To256, dsd512To128, dsd512To64, dsd256To128, dsd256To64, dsd128To64, unknown };

enum class DoPDegradationAlgorithm { none, decimatorNearestTier, unknown };

/// What is known of one source on one route. The probe's own 24-bit and
/// bit-perfect flags decide; the route capabilities of the same names are
/// not read.
struct DoPEligibilityProbe {
    bool isDSDSource = false;
    double sourceSampleRate = 0;  ///< Hz; for DSD the one-bit rate per channel
    RouteModel route;
    bool allowDoP = false;
    bool supportsInteger24Output = false;
    bool supportsBitPerfectTransport = false;

    bool operator==(const DoPEligibilityProbe&) const = default;
};

struct PlaybackTransportDecision {
    TransportMode transportMode = TransportMode::pcm;
    std::optional<double> targetDoPCarrierSampleRate;   ///< Hz, only for doP
    std::optional<double> resolvedDoPSourceSampleRate;  ///< Hz, the chosen tier's DSD rate, only for doP
    DoPDegradationTier degradation = DoPDegradationTier::none;
    DoPDegradationAlgorithm degradationAlgorithm = DoPDegradationAlgorithm::none;
    std::optional<DoPFallbackReason> fallbackReason;    ///< absent only for doP

    bool operator==(const PlaybackTransportDecision&) const = default;
};

/// Decides how one source travels on one route: PCM for PCM sources; DoP for
/// a DSD source only on a USB DAC that declares DoP, when allowed, on a
/// bit-perfect 24-bit path and at a carrier the route accepts, stepping down
/// to the highest lower DSD rate that fits; otherwise unsupported, with the
/// first failing test as the reason. Pure; any thread.
struct PlaybackTransportPolicyEngine {
    /// Rates match a table rate within this many hertz (inclusive).
    static constexpr double kRateTolerance = 1.0;

    static PlaybackTransportDecision decide(const DoPEligibilityProbe& probe);

    /// The tier step between a source rate and a chosen rate; `unknown` for
    /// an upward step or a rate outside DSD64...DSD512.
    static DoPDegradationTier degradationTier(double sourceRate, double chosenRate) noexcept;
};

void to_json(nadrel::json::Json& out, TransportMode value);
void from_json(const nadrel::json::Json& in, TransportMode& value);
void to_json(nadrel::json::Json& out, DoPFallbackReason value);
void from_json(const nadrel::json::Json& in, DoPFallbackReason& value);
void to_json(nadrel::json::Json& out, DoPDegradationTier value);
void from_json(const nadrel::json::Json& in, DoPDegradationTier& value);
void to_json(nadrel::json::Json& out, DoPDegradationAlgorithm value);
void from_json(const nadrel::json::Json& in, DoPDegradationAlgorithm& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::TransportMode> {
    static constexpr std::array cases{
        std::pair{sorvan::TransportMode::pcm, std::string_view("pcm")},
        std::pair{sorvan::TransportMode::doP, std::string_view("doP")},
        std::pair{sorvan::TransportMode::unsupported, std::string_view("unsupported")},
    };
};

template <>
struct nadrel::EnumText<sorvan::DoPFallbackReason> {
    static constexpr std::array cases{
        std::pair{sorvan::DoPFallbackReason::sourceNotDSD, std::string_view("sourceNotDSD")},
        std::pair{sorvan::DoPFallbackReason::sourceProbeUnavailable, std::string_view("sourceProbeUnavailable")},
        std::pair{sorvan::DoPFallbackReason::policyDisabled, std::string_view("policyDisabled")},
        std::pair{sorvan::DoPFallbackReason::routeNotUSBDAC, std::string_view("routeNotUSBDAC")},
        std::pair{sorvan::DoPFallbackReason::routeDoesNotSupportDoP, std::string_view("routeDoesNotSupportDoP")},
        std::pair{sorvan::DoPFallbackReason::routeMayResample, std::string_view("routeMayResample")},
        std::pair{sorvan::DoPFallbackReason::integer24OutputRequired, std::string_view("integer24OutputRequired")},
        std::pair{sorvan::DoPFallbackReason::unsupportedDSDRate, std::string_view("unsupportedDSDRate")},
        std::pair{sorvan::DoPFallbackReason::insufficientMaxSampleRate, std::string_view("insufficientMaxSampleRate")},
    };
};

template <>
struct nadrel::EnumText<sorvan::DoPDegradationTier> {
    static constexpr std::array cases{
        std::pair{sorvan::DoPDegradationTier::none, std::string_view("none")},
        std::pair{sorvan::DoPDegradationTier::dsd512To256, std::string_view("dsd512To256")},
        std::pair{sorvan::DoPDegradationTier::dsd512To128, std::string_view("dsd512To128")},
        std::pair{sorvan::DoPDegradationTier::dsd512To64, std::string_view("dsd512To64")},
        std::pair{sorvan::DoPDegradationTier::dsd256To128, std::string_view("dsd256To128")},
        std::pair{sorvan::DoPDegradationTier::dsd256To64, std::string_view("dsd256To64")},
        std::pair{sorvan::DoPDegradationTier::dsd128To64, std::string_view("dsd128To64")},
        std::pair{sorvan::DoPDegradationTier::unknown, std::string_view("unknown")},
    };
};

template <>
struct nadrel::EnumText<sorvan::DoPDegradationAlgorithm> {
    static constexpr std::array cases{
        std::pair{sorvan::DoPDegradationAlgorithm::none, std::string_view("none")},
        std::pair{sorvan::DoPDegradationAlgorithm::decimatorNearestTier, std::string_view("decimatorNearestTier")},
        std::pair{sorvan::DoPDegradationAlgorithm::unknown, std::string_view("unknown")},
    };
};
