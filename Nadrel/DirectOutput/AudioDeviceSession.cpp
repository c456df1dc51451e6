#include "Nadrel/DirectOutput/AudioDeviceSession.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/DirectOutput/AudioOutputReaders.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cmath>
#include <thread>
#include <vector>

namespace nadrel {

namespace {

constexpr std::string_view kArea = "directOutput";
// Two rates are the same when closer than this; a restore is skipped when the
// device is already within the smaller tolerance of the original.
constexpr double kSameRate = 0.5;
constexpr double kRestoreTolerance = 0.01;

using sorvan::wholeNumberText;

}  // namespace

AudioDeviceSession::AudioDeviceSession(audio::OutputDeviceSystem& system, AudioOutputFacts facts,
                                       sorvan::SVCoreDeviceOwnershipRegistry& ownership, std::uint64_t attemptID,
                                       Sleeper sleeper)
    : system_(system),
      facts_(std::move(facts)),
      ownership_(ownership),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })),
      claimedDeviceID_(facts_.deviceID),
      attemptID_(attemptID) {}

AudioDeviceSession::~AudioDeviceSession() {
    // The device's settings are release()'s work; here only the claim goes.
    if (token_) ownership_.release(*token_);
}

sorvan::SVCoreDeviceRateVerification AudioDeviceSession::acquire(std::optional<double> targetSampleRate) {
    if (isAcquired_ && verification_) return *verification_;

    if (facts_.deviceID == audio::kNoDevice || !facts_.supportsHogMode || facts_.isHoggedByAnotherProcess)
        throw ExclusivePCMError::routeUnavailable();
    originalSampleRate_ = nominalSampleRate(system_, claimedDeviceID_);
    if (!originalSampleRate_) throw ExclusivePCMError::routeUnavailable();

    auto token = ownership_.claim(claimedDeviceID_, attemptID_);
    if (!token) {
        originalSampleRate_.reset();
        throw ExclusivePCMError::deviceOwnedByAnotherAttempt();
    }
    token_ = token;

    if (system_.setHogModeOwner(claimedDeviceID_, system_.processId()) != 0) fail(ExclusivePCMError::hogUnavailable());
    ownsHog_ = true;

    try {
        disableMixing();
    } catch (const ExclusivePCMError& error) {
        fail(error);
    }

    sorvan::SVCoreDeviceRateVerification verification;
    try {
        verification = applySampleRate(*token_, targetSampleRate, originalSampleRate_);
    } catch (const ExclusivePCMError& error) {
        fail(error);
    }

    verification_ = verification;
    isAcquired_ = true;
    refreshFacts();

    const double shownTarget = targetSampleRate.value_or(*originalSampleRate_);
    const double confirmed = nominalSampleRate(system_, claimedDeviceID_).value_or(0);
    runtimeLog(kArea, "state=device-acquired device=" + std::to_string(claimedDeviceID_) +
                          " attempt=" + std::to_string(attemptID_) + " target=" + wholeNumberText(shownTarget) +
                          " confirmed=" + wholeNumberText(confirmed) +
                          " original=" + wholeNumberText(*originalSampleRate_) + " mixing=off hog=on");
    runtimeLog(kArea, "state=rate-verified " + verification.diagnosticSummary());
    return verification;
}

void AudioDeviceSession::disableMixing() {
    const auto mixing = system_.mixing(claimedDeviceID_);
    if (!mixing) throw ExclusivePCMError::mixingUnavailable();
    originalMixing_ = *mixing;
    if (*mixing == 0) return;
    if (system_.setMixing(claimedDeviceID_, 0) != 0) {
        originalMixing_.reset();
        throw ExclusivePCMError::mixingUnavailable();
    }
}

sorvan::SVCoreDeviceRateVerification AudioDeviceSession::applySampleRate(
    const sorvan::SVCoreDeviceRateOwnership& ownership, std::optional<double> targetSampleRate,
    std::optional<double> currentSampleRate) {
    // A NaN target is no target: it could never be matched.
    if (!targetSampleRate || !(*targetSampleRate > 0)) {
        return {ownership, currentSampleRate.value_or(0), nominalSampleRate(system_, claimedDeviceID_), false};
    }
    const double target = *targetSampleRate;
    if (!currentSampleRate || !(std::fabs(target - *currentSampleRate) < kSameRate)) {
        const auto available = availableNominalSampleRates(system_, claimedDeviceID_);
        bool offered = false;
        for (const double rate : available) {
            if (std::fabs(rate - target) < kSameRate) {
                offered = true;
                break;
            }
        }
        if (!offered) throw ExclusivePCMError::unsupportedSampleRate(target, available);
        if (system_.setNominalSampleRate(claimedDeviceID_, target) != 0)
            throw ExclusivePCMError::sampleRateSetFailed(target);
    }
    for (int poll = 0; poll < kRatePolls; ++poll) {
        const auto observed = system_.nominalSampleRate(claimedDeviceID_);
        if (observed && *observed > 0 && std::fabs(*observed - target) < kSameRate)
            return {ownership, target, observed, true};
        sleeper_(kRatePollInterval);
    }
    throw ExclusivePCMError::sampleRateVerifyFailed(target, nominalSampleRate(system_, claimedDeviceID_));
}

void AudioDeviceSession::fail(const ExclusivePCMError& error) {
    release();
    throw error;
}

void AudioDeviceSession::release() noexcept {
    std::lock_guard lock(releaseMutex_);
    try {
        if (!token_) return;
        if (!ownership_.isCurrent(*token_)) {
            runtimeLog(kArea, "state=device-release-skipped reason=stale-owner attempt=" + std::to_string(attemptID_) +
                                  " device=" + std::to_string(claimedDeviceID_));
            clearState();
            return;
        }
        std::vector<std::string> incomplete;
        if (originalSampleRate_) {
            const auto now = nominalSampleRate(system_, claimedDeviceID_);
            if (now && !(std::fabs(*now - *originalSampleRate_) < kRestoreTolerance) &&
                system_.setNominalSampleRate(claimedDeviceID_, *originalSampleRate_) != 0)
                incomplete.push_back("sample-rate=" + wholeNumberText(*originalSampleRate_));
        }
        if (originalMixing_ && system_.setMixing(claimedDeviceID_, *originalMixing_) != 0)
            incomplete.emplace_back("mixing");
        if (ownsHog_ && system_.setHogModeOwner(claimedDeviceID_, -1) != 0) incomplete.emplace_back("hog");
        ownership_.release(*token_);
        clearState();
        refreshFacts();

        std::string line = "state=device-released device=" + std::to_string(claimedDeviceID_) +
                           " attempt=" + std::to_string(attemptID_) + " observed=" + wholeNumberText(facts_.sampleRate) +
                           " mixing=restored hog=released";
        if (!incomplete.empty()) {
            line += " restore-incomplete=";
            for (std::size_t i = 0; i < incomplete.size(); ++i) {
                if (i > 0) line += ',';
                line += incomplete[i];
            }
        }
        runtimeLog(kArea, line);
    } catch (...) {
        // Only allocation can fail here; the claim must still go.
        if (token_) ownership_.release(*token_);
        clearState();
    }
}

void AudioDeviceSession::clearState() noexcept {
    originalSampleRate_.reset();
    originalMixing_.reset();
    ownsHog_ = false;
    isAcquired_ = false;
    token_.reset();
    verification_.reset();
}

void AudioDeviceSession::refreshFacts() {
    // A device that has gone keeps its last known facts.
    if (!system_.outputStreamCount(claimedDeviceID_)) return;
    if (auto fresh = outputFacts(system_, claimedDeviceID_)) facts_ = std::move(*fresh);
}

}  // namespace nadrel
