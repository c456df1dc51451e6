/*
 * Checks how a playback probe turns into a decision: DoP at some carrier, plain PCM, or a refusal
 * with its reason. Helpers build a fully capable USB route and probe, so each table row departs
 * from it only in what it tests. The whole decision is compared, so a wrong carrier, resolved
 * rate, tier, algorithm or reason fails the row. A second test covers the step between two DSD
 * rates and the text forms of the enums. The policy is called through static functions and the
 * tests keep no state between calls.
 */
#include "SorvanCore/Output/PlaybackTransportPolicyEngine.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvan {
namespace {

// A DoP sample carries 16 DSD bits per channel, so the carrier is the DSD rate divided by 16:
// 2822400 needs 176400, then 352800, 705600 and 1411200 for the higher rates.
constexpr double kDSD64 = 2822400;
constexpr double kDSD128 = 5644800;
constexpr double kDSD256 = 11289600;
constexpr double kDSD512 = 22579200;

// Everything but the rate limits is favourable here. An empty carrier list leaves the maximum rate
// to decide; a filled list replaces it.
RouteModel usbDAC(double maxSampleRate, std::vector<double> carriers = {}) {
    return {"usb", "USB DAC", AudioRouteKind::usbDAC, {false, true, maxSampleRate, std::move(carriers), true, true,
                                                        std::nullopt}};
}

DoPEligibilityProbe dsdProbe(double rate, RouteModel route) { return {true, rate, std::move(route), true, true, true}; }

// Also used for PCM sources, which are no failure but still carry a reason and leave both rates
// absent.
PlaybackTransportDecision refusal(TransportMode mode, DoPFallbackReason reason) {
    return {mode, std::nullopt, std::nullopt, DoPDegradationTier::none, DoPDegradationAlgorithm::none, reason};
}

// The resolved rate is the DSD rate sent after any step down, so it equals 16 times the carrier.
// The algorithm follows from the tier: it is none exactly when no step was needed.
PlaybackTransportDecision doP(double carrier, double resolved, DoPDegradationTier tier) {
    return {TransportMode::doP,
            carrier,
            resolved,
            tier,
            tier == DoPDegradationTier::none ? DoPDegradationAlgorithm::none
                                             : DoPDegradationAlgorithm::decimatorNearestTier,
            std::nullopt};
}

// The order of the tests decides which reason is reported. A PCM source comes before everything
// else, even with DoP off on Bluetooth, and a disabled policy comes before the route's kind.
// Reordering the checks would change the reasons that callers see.
TEST(PlaybackTransportPolicyEngine, DecisionTable) {
    using R = DoPFallbackReason;
    using M = TransportMode;
    using T = DoPDegradationTier;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The capabilities stay those of a good USB DAC, so only the kind can cause the refusal.
    RouteModel bluetooth = usbDAC(384000);
    bluetooth.kind = AudioRouteKind::bluetooth;
    RouteModel noDoP = usbDAC(384000);
    noDoP.capabilities.supportsDoP = false;

    struct Row {
        const char* name;
        DoPEligibilityProbe probe;
        PlaybackTransportDecision expected;
    };
    // Rates match within about one hertz: 2822400.5 counts as DSD64 and resolves to the exact
    // 2822400, while 2 Hz off is refused; a maximum of 176399 still admits 176400, but 176398 does
    // not. When the carrier does not fit, the next lower DSD rate is tried: DSD256 needs 705600,
    // above 384000, so DSD128 goes out at 352800. A listed 384000 does not admit 176400, whatever
    // the maximum says. A NaN rate or maximum must end in a refusal.
    const Row rows[] = {
        {"PCM source", {false, 44100, usbDAC(384000), true, true, true}, refusal(M::pcm, R::sourceNotDSD)},
        {"PCM source, DoP off, Bluetooth", {false, kDSD64, bluetooth, false, false, false},
         refusal(M::pcm, R::sourceNotDSD)},
        {"DoP off on Bluetooth: first failing test wins", {true, kDSD64, bluetooth, false, true, true},
         refusal(M::unsupported, R::policyDisabled)},
        {"Bluetooth", {true, kDSD64, bluetooth, true, true, true}, refusal(M::unsupported, R::routeNotUSBDAC)},
        {"route without DoP", {true, kDSD64, noDoP, true, true, true},
         refusal(M::unsupported, R::routeDoesNotSupportDoP)},
        {"probe not bit-perfect although the route is", {true, kDSD64, usbDAC(384000), true, true, false},
         refusal(M::unsupported, R::routeMayResample)},
        {"no 24-bit output", {true, kDSD64, usbDAC(384000), true, false, true},
         refusal(M::unsupported, R::integer24OutputRequired)},
        {"rate 0", dsdProbe(0, usbDAC(384000)), refusal(M::unsupported, R::sourceProbeUnavailable)},
        {"negative rate", dsdProbe(-kDSD64, usbDAC(384000)), refusal(M::unsupported, R::sourceProbeUnavailable)},
        {"NaN rate", dsdProbe(nan, usbDAC(384000)), refusal(M::unsupported, R::sourceProbeUnavailable)},
        {"two hertz off DSD64", dsdProbe(kDSD64 + 2, usbDAC(384000)), refusal(M::unsupported, R::unsupportedDSDRate)},
        {"half a hertz off DSD64", dsdProbe(kDSD64 + 0.5, usbDAC(384000)), doP(176400, kDSD64, T::none)},
        {"DSD64, maximum one hertz short", dsdProbe(kDSD64, usbDAC(176399)), doP(176400, kDSD64, T::none)},
        {"DSD64, maximum two hertz short", dsdProbe(kDSD64, usbDAC(176398)),
         refusal(M::unsupported, R::insufficientMaxSampleRate)},
        {"DSD256 on a 384 kHz maximum", dsdProbe(kDSD256, usbDAC(384000)), doP(352800, kDSD128, T::dsd256To128)},
        {"DSD128 on a route listing 176400", dsdProbe(kDSD128, usbDAC(0, {176400})), doP(176400, kDSD64, T::dsd128To64)},
        {"DSD512, carrier listed half a hertz high", dsdProbe(kDSD512, usbDAC(0, {1411200.5})),
         doP(1411200, kDSD512, T::none)},
        {"listed carriers are authoritative", dsdProbe(kDSD64, usbDAC(1411200, {384000})),
         refusal(M::unsupported, R::insufficientMaxSampleRate)},
        {"DSD512 down to DSD64", dsdProbe(kDSD512, usbDAC(176400)), doP(176400, kDSD64, T::dsd512To64)},
        {"DSD512 down to DSD256", dsdProbe(kDSD512, usbDAC(768000)), doP(705600, kDSD256, T::dsd512To256)},
        {"DSD256 down to DSD64 by list", dsdProbe(kDSD256, usbDAC(0, {176400, 44100})),
         doP(176400, kDSD64, T::dsd256To64)},
        {"NaN maximum", dsdProbe(kDSD64, usbDAC(nan)), refusal(M::unsupported, R::insufficientMaxSampleRate)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlaybackTransportPolicyEngine::decide(row.probe), row.expected);
    }
    // With no list and a maximum of 0 not even 176400 fits, so the search must run out below DSD64
    // and refuse for each starting rate.
    for (const double rate : {kDSD64, kDSD128, kDSD256, kDSD512}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(PlaybackTransportPolicyEngine::decide(dsdProbe(rate, usbDAC(0))),
                  refusal(M::unsupported, R::insufficientMaxSampleRate));
    }
}

TEST(PlaybackTransportPolicyEngine, DegradationTiersAndRawTexts) {
    using T = DoPDegradationTier;
    EXPECT_EQ(PlaybackTransportPolicyEngine::degradationTier(kDSD64, kDSD128), T::unknown) << "never upward";
    // Unknown means there is no valid step between the rates, as with a source that is not DSD;
    // none means the rate stays the same.
    EXPECT_EQ(PlaybackTransportPolicyEngine::degradationTier(44100, kDSD64), T::unknown);
    EXPECT_EQ(PlaybackTransportPolicyEngine::degradationTier(kDSD512, kDSD128), T::dsd512To128);
    // One hertz off is still the same rate, so the tolerance includes its limit.
    EXPECT_EQ(PlaybackTransportPolicyEngine::degradationTier(kDSD256, kDSD256 + 1), T::none);
    EXPECT_EQ(nadrel::fromRawValue<DoPFallbackReason>("routeMayResample"), DoPFallbackReason::routeMayResample);
    // Raw texts are case-sensitive. An unmatched text gives an empty optional here, but JSON
    // decoding below throws for it.
    EXPECT_EQ(nadrel::fromRawValue<TransportMode>("DoP"), std::nullopt);
    EXPECT_EQ(nadrel::fromRawValue<TransportMode>("doP"), TransportMode::doP);
    EXPECT_EQ(nadrel::json::decode<DoPDegradationTier>(nadrel::json::parse(R"("dsd256To64")")), T::dsd256To64);
    EXPECT_THROW(nadrel::json::decode<DoPDegradationAlgorithm>(nadrel::json::parse(R"("nearest")")),
                 nadrel::json::DecodingError);
}

}  // namespace
}  // namespace sorvan
