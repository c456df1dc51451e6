#include "Nadrel/DirectOutput/ExclusiveExecutionAdmission.hpp"

#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cmath>

namespace nadrel {

bool ExclusiveExecutionAdmission::ratesAgree() const noexcept {
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.5; };
    return near(sourceSampleRate, verification.requestedSampleRate) &&
           near(verification.requestedSampleRate, deviceSampleRate) && near(deviceSampleRate, rendererSampleRate);
}

std::string ExclusiveExecutionAdmission::diagnosticSummary() const {
    return "source=" + sorvan::wholeNumberText(sourceSampleRate) +
           " renderer=" + sorvan::wholeNumberText(rendererSampleRate) +
           " device=" + sorvan::wholeNumberText(deviceSampleRate) + " ratesAgree=" + sorvan::flagText(ratesAgree()) +
           " | " + channelAdmission.diagnosticSummary() + " | " + rateDecision.diagnosticSummary() + " | " +
           verification.diagnosticSummary();
}

}  // namespace nadrel
