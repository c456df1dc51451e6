/*
 * Picks the rate a device should run at for a given source rate. The engine first settles which of
 * the device's two rate lists to use, then looks for a match with the source, then for the nearest
 * rate of the same family. A success carries a rate and its provenance, a failure a target of 0
 * and a reason word.
 */
#include "SorvanCore/Output/SVCoreSampleRateDecision.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cmath>

namespace sorvan {

namespace {

SVCoreSampleRateDecision failed(const char* reason) {
    return {0, SVCoreSampleRateStrategy::fallbackToSystemSRC, std::nullopt, std::string(reason)};
}

}  // namespace

std::string SVCoreSampleRateDecision::diagnosticSummary() const {
    return "target=" + wholeNumberText(targetSampleRate) + " strategy=" + std::string(nadrel::rawValue(strategy)) +
           " provenance=" + (provenance ? std::string(nadrel::rawValue(*provenance)) : std::string("none")) +
           " reason=" + reason.value_or("none");
}

SVCoreSampleRateDecision SVCoreSampleRateDecisionEngine::decide(std::optional<double> sourceSampleRate,
                                                                const SVCoreAudioDeviceCapability& device,
                                                                bool allowUnverifiedRates) {
    // Written as a negated comparison so that NaN is refused along with 0 and negative rates.
    if (!sourceSampleRate || !(*sourceSampleRate > 0)) return failed("sourceSampleRateMissing");
    const double source = *sourceSampleRate;

    const std::vector<double>* candidates = nullptr;
    SVCoreSampleRateProvenance provenance = SVCoreSampleRateProvenance::verified;
    // Verified rates, when there are any, are the sole candidates: allowUnverifiedRates does not
    // add the advertised ones to them.
    if (!device.verifiedSampleRates.empty()) {
        candidates = &device.verifiedSampleRates;
    } else if (!allowUnverifiedRates) {
        return failed(device.advertisedSampleRates.empty() ? "noDeviceRates" : "verificationRequired");
    } else if (device.advertisedSampleRates.empty()) {
        return failed("noDeviceRates");
    } else {
        candidates = &device.advertisedSampleRates;
        provenance = SVCoreSampleRateProvenance::advertised;
    }

    // The device's own listed value wins over the source's, so a 44100.3 Hz
    // source runs the device at its 44100.
    for (const double rate : *candidates) {
        // The first rate within tolerance in list order is taken, even if a later one is closer.
        if (std::fabs(rate - source) < kMatchTolerance)
            return {rate, SVCoreSampleRateStrategy::exactMatch, provenance, std::nullopt};
    }

    const double family = SVCoreAudioDeviceCapability::familyBase(source);
    // Without a family there is nothing to compare the candidates by, so the search ends here.
    if (family == 0) return failed("unknownSourceFamily");

    std::optional<double> nearestAbove;
    std::optional<double> nearestBelow;
    for (const double rate : *candidates) {
        if (!(rate > 0) || SVCoreAudioDeviceCapability::familyBase(rate) != family) continue;
        // For a 44100 source, 176400 and 88200 leave nearestAbove at 88200 in either list order.
        if (rate > source && (!nearestAbove || rate < *nearestAbove)) nearestAbove = rate;
        if (rate < source && (!nearestBelow || rate > *nearestBelow)) nearestBelow = rate;
    }
    // Going up comes first: a 96000 source with 48000 and 192000 on offer gets 192000.
    if (nearestAbove) return {*nearestAbove, SVCoreSampleRateStrategy::sameFamilyUpsampling, provenance, std::nullopt};
    if (nearestBelow)
        return {*nearestBelow, SVCoreSampleRateStrategy::sameFamilyDownsampling, provenance, std::nullopt};
    return failed("noSameFamilyRate");
}

}  // namespace sorvan
