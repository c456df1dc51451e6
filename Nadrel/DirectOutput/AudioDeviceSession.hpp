#pragma once

#include "Nadrel/DirectOutput/AudioOutputFacts.hpp"
#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"
#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "SorvanCore/Output/SVCoreDeviceOwnershipRegistry.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace nadrel {

/// One output device held for one play attempt. acquire() claims the device
/// in the ownership registry, takes it for exclusive use, switches its mixing
/// off and its nominal rate to the target and waits until the device reports
/// that rate; release() puts rate, mixing and exclusive use back as they were
/// and gives the claim up, but only while this attempt is still the owner.
///
/// Used from one thread (the backend's main thread), except release(): a lost
/// device is given back from the render engine's thread, which may meet the
/// main thread's own release; the second caller finds nothing left to do.
/// The registry it calls is thread-safe, and destruction may happen on any
/// thread: it then only drops the registry claim, never touches the device.
///
/// Lines go to runtimeLog under "directOutput".
class AudioDeviceSession final {
public:
    /// Waits between two reads of the nominal rate; tests pass one that does
    /// not sleep.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    static constexpr int kRatePolls = 20;
    static constexpr std::chrono::milliseconds kRatePollInterval{25};

    /// Starts idle: nothing claimed. The device is facts.deviceID. `system`
    /// and `ownership` must outlive the session.
    AudioDeviceSession(audio::OutputDeviceSystem& system, AudioOutputFacts facts,
                       sorvan::SVCoreDeviceOwnershipRegistry& ownership, std::uint64_t attemptID,
                       Sleeper sleeper = {});
    ~AudioDeviceSession();
    AudioDeviceSession(const AudioDeviceSession&) = delete;
    AudioDeviceSession& operator=(const AudioDeviceSession&) = delete;

    /// Claims and configures the device; with no target (or one not above 0)
    /// the rate is left alone and the verification is unverified. Blocks up to
    /// about half a second while the device settles. A second call on an
    /// acquired session returns the held verification without touching the
    /// device.
    /// Throws ExclusivePCMError: routeUnavailable, deviceOwnedByAnotherAttempt,
    /// hogUnavailable, mixingUnavailable, unsupportedSampleRate,
    /// sampleRateSetFailed, sampleRateVerifyFailed. After a failure past the
    /// claim, the device is already restored and the claim given up.
    sorvan::SVCoreDeviceRateVerification acquire(std::optional<double> targetSampleRate);

    /// Restores the device and gives the claim up. Never fails; parts that
    /// could not be restored are named in the log line. No-op without a claim.
    /// Any thread, once the device stream is no longer written.
    void release() noexcept;

    const AudioOutputFacts& facts() const noexcept { return facts_; }
    bool isAcquired() const noexcept { return isAcquired_.load(std::memory_order_acquire); }
    std::uint32_t claimedDeviceID() const noexcept { return claimedDeviceID_; }
    std::uint64_t attemptID() const noexcept { return attemptID_; }
    const std::optional<sorvan::SVCoreDeviceRateOwnership>& ownershipToken() const noexcept { return token_; }
    const std::optional<sorvan::SVCoreDeviceRateVerification>& rateVerification() const noexcept {
        return verification_;
    }
    const std::optional<double>& originalSampleRate() const noexcept { return originalSampleRate_; }
    const std::optional<std::uint32_t>& originalMixing() const noexcept { return originalMixing_; }
    bool ownsHog() const noexcept { return ownsHog_; }

private:
    void disableMixing();
    sorvan::SVCoreDeviceRateVerification applySampleRate(const sorvan::SVCoreDeviceRateOwnership& ownership,
                                                         std::optional<double> targetSampleRate,
                                                         std::optional<double> currentSampleRate);
    void clearState() noexcept;
    void refreshFacts();
    /// release(), then the error.
    [[noreturn]] void fail(const ExclusivePCMError& error);

    audio::OutputDeviceSystem& system_;
    AudioOutputFacts facts_;
    sorvan::SVCoreDeviceOwnershipRegistry& ownership_;
    Sleeper sleeper_;
    const std::uint32_t claimedDeviceID_;
    const std::uint64_t attemptID_;
    std::mutex releaseMutex_;  // release() against itself only
    std::atomic<bool> isAcquired_{false};
    std::optional<sorvan::SVCoreDeviceRateOwnership> token_;
    std::optional<sorvan::SVCoreDeviceRateVerification> verification_;
    std::optional<double> originalSampleRate_;
    std::optional<std::uint32_t> originalMixing_;
    bool ownsHog_ = false;
};

}  // namespace nadrel
