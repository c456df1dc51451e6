#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/Output/AudioRouteKind.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace sorvan {

enum class SRCPhase { linear, minimum };
/// `planned` profiles are offered only to callers that allow them.
enum class SRCPresetAvailability { active, planned };
enum class SRCPresetReleaseChannel { internalTesting, beta, stable };

/// Where a profile may run.
struct SRCProfileCompatibility {
    std::optional<double> minSampleRate;  ///< Hz, inclusive; none = no lower bound
    std::optional<double> maxSampleRate;  ///< Hz, inclusive; none = no upper bound
    std::set<AudioRouteKind> supportedRouteKinds;
    /// May run in a chain that also holds an equaliser stage.
    bool canStackWithEQ = false;

    bool operator==(const SRCProfileCompatibility&) const = default;
};

/// One named, versioned parameter set of the windowed-sinc converter. A
/// description only; nothing here converts.
struct SRCProfile {
    std::string id;       ///< reverse-dotted, "sorvan.src.v1.baseline"
    std::string version;  ///< "1.0.0"
    SRCPhase phase = SRCPhase::linear;
    std::int64_t taps = 0;
    double kaiserBeta = 0;
    double transitionBandRatio = 0;  ///< 0.01 = 1 %
    std::string displayName;
    SRCPresetAvailability availability = SRCPresetAvailability::active;
    bool userVisible = false;
    SRCPresetReleaseChannel releaseChannel = SRCPresetReleaseChannel::stable;
    bool parameterFrozen = false;
    SRCProfileCompatibility compatibility;

    SRCProfile() = default;
    /// An absent display name becomes the id.
    SRCProfile(std::string profileID, std::string profileVersion, SRCPhase filterPhase, std::int64_t tapCount,
               double beta, double transitionBand, std::optional<std::string> name,
               SRCPresetAvailability presetAvailability, bool visible, SRCPresetReleaseChannel channel, bool frozen,
               SRCProfileCompatibility profileCompatibility);

    /// The text identity of the parameters: twelve key=value items joined
    /// with ";" (id, version, phase, taps, beta, transition, channel, frozen,
    /// compatMin, compatMax, compatRoutes, compatEQ). The display name,
    /// availability and visibility do not enter it.
    std::string fingerprint() const;
    std::string signature() const { return fingerprint(); }

    bool operator==(const SRCProfile&) const = default;
};

/// The route kinds' raw texts sorted by plain byte comparison, joined with ",".
std::string sortedRouteKindsText(const std::set<AudioRouteKind>& kinds);

// JSON, keys the field names. Compatibility: the bounds only when present
// (optional when decoding), "supportedRouteKinds" as raw texts sorted like
// the fingerprint, "canStackWithEQ"; profile: all twelve keys, written and
// required in field order.
void to_json(nadrel::json::Json& out, SRCPhase value);
void from_json(const nadrel::json::Json& in, SRCPhase& value);
void to_json(nadrel::json::Json& out, SRCPresetAvailability value);
void from_json(const nadrel::json::Json& in, SRCPresetAvailability& value);
void to_json(nadrel::json::Json& out, SRCPresetReleaseChannel value);
void from_json(const nadrel::json::Json& in, SRCPresetReleaseChannel& value);
void to_json(OrderedJson& out, const SRCProfileCompatibility& value);
void to_json(nadrel::json::Json& out, const SRCProfileCompatibility& value);
void from_json(const nadrel::json::Json& in, SRCProfileCompatibility& value);
void to_json(OrderedJson& out, const SRCProfile& value);
void to_json(nadrel::json::Json& out, const SRCProfile& value);
void from_json(const nadrel::json::Json& in, SRCProfile& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SRCPhase> {
    static constexpr std::array cases{
        std::pair{sorvan::SRCPhase::linear, std::string_view("linear")},
        std::pair{sorvan::SRCPhase::minimum, std::string_view("minimum")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SRCPresetAvailability> {
    static constexpr std::array cases{
        std::pair{sorvan::SRCPresetAvailability::active, std::string_view("active")},
        std::pair{sorvan::SRCPresetAvailability::planned, std::string_view("planned")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SRCPresetReleaseChannel> {
    static constexpr std::array cases{
        std::pair{sorvan::SRCPresetReleaseChannel::internalTesting, std::string_view("internalTesting")},
        std::pair{sorvan::SRCPresetReleaseChannel::beta, std::string_view("beta")},
        std::pair{sorvan::SRCPresetReleaseChannel::stable, std::string_view("stable")},
    };
};
