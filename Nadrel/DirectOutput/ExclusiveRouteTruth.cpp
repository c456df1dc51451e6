#include "Nadrel/DirectOutput/ExclusiveRouteTruth.hpp"

namespace nadrel {

ExclusiveRouteTruth::Verdict ExclusiveRouteTruth::verdict() const noexcept {
    if (!observedDeviceID) return Verdict{Verdict::Kind::unverified, 0, 0};
    if (*observedDeviceID != claimedDeviceID)
        return Verdict{Verdict::Kind::violation, claimedDeviceID, *observedDeviceID};
    return Verdict{Verdict::Kind::valid, 0, 0};
}

std::string ExclusiveRouteTruth::diagnosticSummary() const {
    const auto number = [](const std::optional<std::uint32_t>& value) {
        return value ? std::to_string(*value) : std::string("unknown");
    };
    return "systemDefault=" + number(systemDefaultDeviceID) + " claimed=" + std::to_string(claimedDeviceID) +
           " observed=" + number(observedDeviceID) +
           " muted=" + (deviceMuted ? std::string(*deviceMuted ? "1" : "0") : std::string("unknown"));
}

}  // namespace nadrel
