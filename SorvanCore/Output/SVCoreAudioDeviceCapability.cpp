/*
 * Holds a device's rate lists in ascending order and answers which list a rate decision should
 * use. Verified rates, when there are any, replace the advertised ones entirely; the two are never
 * merged. It also assigns a rate to the 44100 or 48000 family and prints the lists for
 * diagnostics.
 */
#include "SorvanCore/Output/SVCoreAudioDeviceCapability.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <algorithm>
#include <cmath>

namespace sorvan {

namespace {

std::vector<double> sortedAscending(std::vector<double> rates) {
    // NaN compares false with everything; ranking it above every number keeps
    // the comparison a strict weak order.
    std::sort(rates.begin(), rates.end(), [](double a, double b) {
        // Testing a first makes two NaN entries equivalent, since neither then sorts before the
        // other.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    return rates;
}

std::string rateListText(const std::vector<double>& rates) {
    std::string text = "[";
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) text += ", ";
        text += wholeNumberText(rates[i]);
    }
    return text + "]";
}

// The tolerance applies to the ratio, not to hertz: against 44100 it allows about 0.044 Hz at any
// multiple.
bool isWholeMultiple(double rate, double base) noexcept {
    const double ratio = rate / base;
    return std::fabs(ratio - std::round(ratio)) < 0.000001;
}

}  // namespace

SVCoreAudioDeviceCapability::SVCoreAudioDeviceCapability(std::vector<double> advertised, std::vector<double> verified,
                                                         std::optional<double> observed)
    : advertisedSampleRates(sortedAscending(std::move(advertised))),
      verifiedSampleRates(sortedAscending(std::move(verified))),
      observedSampleRate(observed) {}

const SVCoreAudioDeviceCapability& SVCoreAudioDeviceCapability::unknown() {
    static const SVCoreAudioDeviceCapability capability;
    return capability;
}

// The reference points into this object, so it must not outlive it.
const std::vector<double>& SVCoreAudioDeviceCapability::decisionCandidates() const noexcept {
    return verifiedSampleRates.empty() ? advertisedSampleRates : verifiedSampleRates;
}

// Must keep the same precedence as decisionCandidates(), or the label would name the wrong list.
// No value means that the candidates are empty.
std::optional<SVCoreSampleRateProvenance> SVCoreAudioDeviceCapability::decisionProvenance() const noexcept {
    if (!verifiedSampleRates.empty()) return SVCoreSampleRateProvenance::verified;
    if (!advertisedSampleRates.empty()) return SVCoreSampleRateProvenance::advertised;
    return std::nullopt;
}

double SVCoreAudioDeviceCapability::familyBase(double rate) noexcept {
    // The negated comparison also catches NaN.
    if (!(rate > 0) || std::isinf(rate)) return 0;
    // 44100 wins for a rate that is a multiple of both, such as 7056000 (160 * 44100 and 147 *
    // 48000).
    if (isWholeMultiple(rate, 44100)) return 44100;
    if (isWholeMultiple(rate, 48000)) return 48000;
    return 0;
}

std::string SVCoreAudioDeviceCapability::diagnosticSummary() const {
    return "advertised=" + rateListText(advertisedSampleRates) + " verified=" + rateListText(verifiedSampleRates) +
           " observed=" + (observedSampleRate ? wholeNumberText(*observedSampleRate) : std::string("unknown"));
}

}  // namespace sorvan
