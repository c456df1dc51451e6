#pragma once

#include "Platform/Audio/AlsaProcFiles.hpp"
#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::audio {

class AlsaPcm;
class DeviceNodeWatcher;
class DeviceReservation;

/// Where the ALSA device system looks. Tests point the folders at captured
/// texts and give their own configuration text.
struct AlsaOutputDeviceSystemOptions {
    std::filesystem::path procRoot = "/proc/asound";
    std::filesystem::path deviceNodes = "/dev/snd";
    /// ALSA configuration to read the default device from; none = the
    /// system's (alsa.conf, ~/.asoundrc, ALSA_CONFIG_PATH).
    std::optional<std::string> configText;
    /// Ask the desktop's device reservation before a claim.
    bool useReservation = true;
};

/// The output devices of the ALSA kernel drivers: one device per playback
/// PCM of each card ("hw:CARD=<id>,DEV=<n>").
///
/// - Device IDs are derived from the card's stable identifier and the PCM
///   number (stableDeviceId), so they survive re-plugging and card
///   re-ordering, unlike the card index.
/// - A claim (hog-mode owner := this process) is an exclusive open of the
///   hw PCM, preceded by the card's desktop reservation so that a running
///   sound server lets go; a busy card fails the claim. Giving the claim back
///   closes the PCM and drops the reservation.
/// - The nominal rate is set in the hardware parameters with resampling off
///   and read back; outside a claim it is the rate the device runs at for
///   its current user, else the one last set here, else the device's rate
///   nearest 48000 Hz.
/// - Available rates are the standard rates the device accepts exactly.
/// - The exclusive owner reads as this process while claimed; else as the
///   process that has the PCM open (owner_pid in /proc) unless that process
///   holds the card's desktop reservation (a sound server, which yields);
///   else -1.
/// - A hw PCM never mixes: mixing reads 0, and only 0 can be written.
/// - Mute is the card's first playback switch among Master, PCM, Speaker
///   and Headphone; unreadable on cards without one.
/// - The default device is the card and PCM named by the ALSA
///   configuration's defaults.pcm.card and defaults.pcm.device.
/// - Listeners hear of added and removed cards through inotify on /dev/snd,
///   on the watcher's thread.
/// - Without sound cards (or without /proc/asound) the list is empty.
///
/// Thread-safe. The lock only guards the tables; device I/O runs outside it.
class AlsaOutputDeviceSystem final : public OutputDeviceSystem {
public:
    explicit AlsaOutputDeviceSystem(AlsaOutputDeviceSystemOptions options = {});
    ~AlsaOutputDeviceSystem() override;

    /// The ID of a card's PCM: a 32-bit FNV-1a hash of "<card id>,<pcm>",
    /// moved past 0 (no device) and 1 (reserved for the system).
    static DeviceId stableDeviceId(std::string_view cardId, int pcmDevice) noexcept;

    std::optional<std::vector<DeviceId>> devices() override;
    std::optional<DeviceId> defaultOutputDevice() override;
    std::optional<DeviceId> alsaCardDevice(int cardIndex, int pcmDevice) override;
    std::optional<std::uint32_t> outputStreamCount(DeviceId device) override;
    std::optional<std::string> name(DeviceId device) override;
    std::optional<std::uint32_t> transportType(DeviceId device) override;
    std::optional<double> nominalSampleRate(DeviceId device) override;
    std::optional<std::vector<SampleRateRange>> availableSampleRateRanges(DeviceId device) override;
    bool hasHogMode(DeviceId device) override;
    std::optional<std::int32_t> hogModeOwner(DeviceId device) override;
    std::optional<StreamFormat> outputStreamFormat(DeviceId device) override;
    std::optional<std::uint32_t> mixing(DeviceId device) override;
    std::optional<bool> mute(DeviceId device) override;
    Status setHogModeOwner(DeviceId device, std::int32_t processId) override;
    Status setMixing(DeviceId device, std::uint32_t value) override;
    Status setNominalSampleRate(DeviceId device, double rate) override;
    Status setMute(DeviceId device, bool muted) override;
    std::int32_t processId() const override;
    std::optional<ListenerId> addListener(Listener listener) override;
    void removeListener(ListenerId id) override;
    std::unique_ptr<PcmSink> openOutput(DeviceId device, const PcmFormat& format) override;

    /// One playback or capture PCM as enumerated now.
    struct Endpoint {
        DeviceId id = kNoDevice;
        AlsaCardEntry card;
        AlsaPcmEntry pcm;
        std::string hwName() const;
    };
    /// Every PCM of every card, in card and device order; empty without cards.
    std::vector<Endpoint> endpoints() const;

private:
    struct Claim {
        // Declared first so it goes last: the PCM is closed before the
        // reservation lets a sound server take the card back.
        std::unique_ptr<DeviceReservation> reservation;
        std::shared_ptr<AlsaPcm> pcm;
    };

    std::optional<Endpoint> endpoint(DeviceId device) const;
    std::shared_ptr<AlsaPcm> claimedPcm(DeviceId device);
    /// Opens the device briefly to ask it something; none when it cannot be opened.
    std::unique_ptr<AlsaPcm> probe(const Endpoint& endpoint) const;
    std::optional<AlsaHwParams> runningParams(const Endpoint& endpoint) const;
    std::string readProc(const std::filesystem::path& relative) const;
    void devicesChanged();

    const AlsaOutputDeviceSystemOptions options_;
    mutable Mutex mutex_;
    std::map<DeviceId, Claim> claims_ GUARDED_BY(mutex_);
    std::map<DeviceId, double> rememberedRates_ GUARDED_BY(mutex_);
    std::map<DeviceId, std::vector<std::uint32_t>> rateCache_ GUARDED_BY(mutex_);
    std::map<ListenerId, std::shared_ptr<Listener>> listeners_ GUARDED_BY(mutex_);
    ListenerId nextListener_ GUARDED_BY(mutex_) = 1;
    std::optional<DeviceId> lastDefault_ GUARDED_BY(mutex_);
    Mutex watcherMutex_;
    std::unique_ptr<DeviceNodeWatcher> watcher_ GUARDED_BY(watcherMutex_);  // created with the first listener
};

}  // namespace nadrel::audio
