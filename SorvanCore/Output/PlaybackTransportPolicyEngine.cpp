/*
 * Picks a transport for a source on a route by running a fixed chain of tests, each of which ends
 * in a refusal with its own reason, and then walking the tier table downwards from the source's
 * own rate. The first tier whose carrier the route accepts becomes the decision, labelled with the
 * step down it implies. The table drives both the walk and the labelling, and nothing is kept
 * between calls.
 */
#include "SorvanCore/Output/PlaybackTransportPolicyEngine.hpp"

#include <array>
#include <cmath>

namespace sorvan {

namespace json = nadrel::json;

namespace {

// Each carrier rate is the DSD rate divided by 16, so 11289600 / 16 = 705600; a new row must keep
// that ratio.
struct DSDTier {
    double dsdRate;
    double carrierRate;
    int multiple;  ///< 64, 128, 256 or 512
};

// Highest first: a source's candidates are its own tier and every lower one.
constexpr std::array<DSDTier, 4> kTiers{{
    {22579200, 1411200, 512},
    {11289600, 705600, 256},
    {5644800, 352800, 128},
    {2822400, 176400, 64},
}};

bool matches(double a, double b) noexcept { return std::fabs(a - b) <= PlaybackTransportPolicyEngine::kRateTolerance; }

// Returns 0 for a rate that matches no tier. NaN also ends here, because its comparison with the
// tolerance is false.
int tierMultiple(double rate) noexcept {
    for (const auto& tier : kTiers) {
        if (matches(rate, tier.dsdRate)) return tier.multiple;
    }
    return 0;
}

PlaybackTransportDecision refused(TransportMode mode, DoPFallbackReason reason) {
    return {mode, std::nullopt, std::nullopt, DoPDegradationTier::none, DoPDegradationAlgorithm::none, reason};
}

// Decides whether the route takes this one PCM carrier rate; decide() asks it once per candidate
// tier.
bool routeAcceptsCarrier(const RouteCapabilities& capabilities, double carrier) noexcept {
    // A listed carrier set is authoritative; the maximum rate only speaks for
    // routes that list none.
    if (!capabilities.supportedDoPCarrierSampleRates.empty()) {
        for (const double listed : capabilities.supportedDoPCarrierSampleRates) {
            if (matches(listed, carrier)) return true;
        }
        return false;
    }
    // The extra 1 Hz forgives a maximum stated slightly low: 176399 still accepts 176400. A
    // maximum of 192000 accepts 176400 but not 352800, and an unstated maximum of 0 accepts
    // nothing.
    return capabilities.maxSampleRate > 0 && capabilities.maxSampleRate + 1 >= carrier;
}

}  // namespace

DoPDegradationTier PlaybackTransportPolicyEngine::degradationTier(double sourceRate, double chosenRate) noexcept {
    const int source = tierMultiple(sourceRate);
    const int chosen = tierMultiple(chosenRate);
    // The zero test must precede the key below, since an unmatched rate has no multiple to build
    // it from.
    if (source == 0 || chosen == 0 || chosen > source) return DoPDegradationTier::unknown;
    if (chosen == source) return DoPDegradationTier::none;
    // Packs both multiples into one number: 512 down to 64 gives 512 * 1000 + 64 = 512064. Keys
    // cannot collide because each multiple is below 1000.
    switch (source * 1000 + chosen) {
        case 512256: return DoPDegradationTier::dsd512To256;
        case 512128: return DoPDegradationTier::dsd512To128;
        case 512064: return DoPDegradationTier::dsd512To64;
        case 256128: return DoPDegradationTier::dsd256To128;
        case 256064: return DoPDegradationTier::dsd256To64;
        case 128064: return DoPDegradationTier::dsd128To64;
        default: return DoPDegradationTier::unknown;
    }
}

// The order of the tests is part of the result: when several conditions fail, the caller sees only
// the earliest reason. A DSD source with DoP disallowed on a Bluetooth route reports
// policyDisabled, not routeNotUSBDAC.
PlaybackTransportDecision PlaybackTransportPolicyEngine::decide(const DoPEligibilityProbe& probe) {
    if (!probe.isDSDSource) return refused(TransportMode::pcm, DoPFallbackReason::sourceNotDSD);

    const auto& capabilities = probe.route.capabilities;
    if (!probe.allowDoP) return refused(TransportMode::unsupported, DoPFallbackReason::policyDisabled);
    if (probe.route.kind != AudioRouteKind::usbDAC)
        return refused(TransportMode::unsupported, DoPFallbackReason::routeNotUSBDAC);
    if (!capabilities.supportsDoP) return refused(TransportMode::unsupported, DoPFallbackReason::routeDoesNotSupportDoP);
    if (!probe.supportsBitPerfectTransport)
        return refused(TransportMode::unsupported, DoPFallbackReason::routeMayResample);
    if (!probe.supportsInteger24Output)
        return refused(TransportMode::unsupported, DoPFallbackReason::integer24OutputRequired);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(probe.sourceSampleRate > 0))
        return refused(TransportMode::unsupported, DoPFallbackReason::sourceProbeUnavailable);

    std::size_t first = kTiers.size();
    for (std::size_t i = 0; i < kTiers.size(); ++i) {
        if (matches(probe.sourceSampleRate, kTiers[i].dsdRate)) {
            first = i;
            break;
        }
    }
    // Only the four table rates pass, so a DSD source at 3072000 Hz stops here even if the route
    // would accept a suitable carrier.
    if (first == kTiers.size()) return refused(TransportMode::unsupported, DoPFallbackReason::unsupportedDSDRate);

    // Starting at the source's own tier means the rate is never raised. With a source of 11289600
    // and a route maximum of 384000, carrier 705600 is rejected and 352800 accepted, giving a DSD
    // rate of 5644800 and the step dsd256To128.
    for (std::size_t i = first; i < kTiers.size(); ++i) {
        const auto& candidate = kTiers[i];
        if (!routeAcceptsCarrier(capabilities, candidate.carrierRate)) continue;
        const auto tier = degradationTier(probe.sourceSampleRate, candidate.dsdRate);
        const auto algorithm = tier == DoPDegradationTier::none ? DoPDegradationAlgorithm::none
                                                                : DoPDegradationAlgorithm::decimatorNearestTier;
        return {TransportMode::doP, candidate.carrierRate, candidate.dsdRate, tier, algorithm, std::nullopt};
    }
    // Also reached when the route lists carriers and none of them suits, whatever its maximum rate
    // is.
    return refused(TransportMode::unsupported, DoPFallbackReason::insufficientMaxSampleRate);
}

void to_json(json::Json& out, TransportMode value) { out = json::encode(value); }
void from_json(const json::Json& in, TransportMode& value) { value = json::decode<TransportMode>(in, "transportMode"); }
void to_json(json::Json& out, DoPFallbackReason value) { out = json::encode(value); }
void from_json(const json::Json& in, DoPFallbackReason& value) {
    value = json::decode<DoPFallbackReason>(in, "fallbackReason");
}
void to_json(json::Json& out, DoPDegradationTier value) { out = json::encode(value); }
void from_json(const json::Json& in, DoPDegradationTier& value) {
    value = json::decode<DoPDegradationTier>(in, "degradation");
}
void to_json(json::Json& out, DoPDegradationAlgorithm value) { out = json::encode(value); }
void from_json(const json::Json& in, DoPDegradationAlgorithm& value) {
    value = json::decode<DoPDegradationAlgorithm>(in, "degradationAlgorithm");
}

}  // namespace sorvan
