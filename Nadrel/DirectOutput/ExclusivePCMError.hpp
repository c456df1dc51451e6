#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Every way a Direct Output attempt can fail. The description is the fixed
/// English text the user sees before playback falls back to the standard
/// path. Rates in the texts are whole numbers truncated toward zero.
///
/// Raised by the device session (routeUnavailable, deviceOwnedByAnotherAttempt,
/// hogUnavailable, mixingUnavailable, unsupportedSampleRate,
/// sampleRateSetFailed, sampleRateVerifyFailed), by the PCM sources
/// (unsupportedFormat, unsupportedChannelLayout, unsupportedSampleRate) and by
/// the exclusive backend (the rest).
class ExclusivePCMError final : public Error {
public:
    enum class Case {
        unsupportedDelivery,
        unsupportedChannelLayout,
        executionNotAdmitted,
        routeViolation,
        unsupportedSampleRate,
        sampleRateSetFailed,
        sampleRateVerifyFailed,
        rendererMismatch,
        deviceBindingFailed,
        unsupportedFormat,
        routeUnavailable,
        deviceOwnedByAnotherAttempt,
        hogUnavailable,
        mixingUnavailable,
        outputUnitUnavailable,
        routeChanged,
    };

    static ExclusivePCMError unsupportedDelivery(std::string message);
    static ExclusivePCMError unsupportedChannelLayout(std::int64_t channels);
    static ExclusivePCMError executionNotAdmitted(std::string reason);
    static ExclusivePCMError routeViolation(std::uint32_t claimed, std::uint32_t observed);
    static ExclusivePCMError unsupportedSampleRate(double target, std::vector<double> available);
    static ExclusivePCMError sampleRateSetFailed(double target);
    static ExclusivePCMError sampleRateVerifyFailed(double target, std::optional<double> observed);
    static ExclusivePCMError rendererMismatch(double source, double renderer, double device);
    static ExclusivePCMError deviceBindingFailed(std::int32_t status);
    static ExclusivePCMError unsupportedFormat();
    static ExclusivePCMError routeUnavailable();
    static ExclusivePCMError deviceOwnedByAnotherAttempt();
    static ExclusivePCMError hogUnavailable();
    static ExclusivePCMError mixingUnavailable();
    static ExclusivePCMError outputUnitUnavailable();
    static ExclusivePCMError routeChanged();

    Case errorCase() const noexcept { return case_; }
    /// unsupportedDelivery's message, executionNotAdmitted's reason.
    const std::string& text() const noexcept { return text_; }
    /// unsupportedChannelLayout's channel count.
    std::int64_t channels() const noexcept { return channels_; }
    /// routeViolation's device IDs.
    std::uint32_t claimedDevice() const noexcept { return claimed_; }
    std::uint32_t observedDevice() const noexcept { return observed_; }
    /// The rate asked for (unsupportedSampleRate, sampleRateSetFailed,
    /// sampleRateVerifyFailed); rendererMismatch's source rate.
    double target() const noexcept { return rates_[0]; }
    const std::vector<double>& available() const noexcept { return available_; }
    /// sampleRateVerifyFailed's last read rate.
    const std::optional<double>& observedRate() const noexcept { return observedRate_; }
    double rendererRate() const noexcept { return rates_[1]; }
    double deviceRate() const noexcept { return rates_[2]; }
    std::int32_t status() const noexcept { return status_; }

    /// Same case and equal values (rates as doubles, lists element by element).
    bool operator==(const ExclusivePCMError& other) const noexcept;

private:
    ExclusivePCMError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}

    Case case_;
    std::string text_;
    std::int64_t channels_ = 0;
    std::uint32_t claimed_ = 0;
    std::uint32_t observed_ = 0;
    double rates_[3] = {0, 0, 0};
    std::vector<double> available_;
    std::optional<double> observedRate_;
    std::int32_t status_ = 0;
};

}  // namespace nadrel
