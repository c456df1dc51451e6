/*
 * Turns the card and PCM lists under the proc root into output devices and answers questions about
 * them, changes their settings and opens them for playback. A getter for one device looks its ID
 * up in a new enumeration, so an unplugged card reads as no value. Playback needs a fixed order:
 * setHogModeOwner() opens the PCM and files it in claims_, setNominalSampleRate() may configure
 * it, and openOutput() then wraps that same handle as a sink. Changes in the device nodes reach
 * listeners through devicesChanged(). mutex_ guards the tables and watcherMutex_ the watcher, and
 * the two are not held together.
 */
#include "Platform/Audio/AlsaOutputDeviceSystem.hpp"

#include "Platform/Audio/AlsaPcm.hpp"
#include "Platform/Audio/AudioDeviceError.hpp"
#include "Platform/Audio/DeviceNodeWatcher.hpp"
#include "Platform/Audio/DeviceReservation.hpp"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <set>

namespace nadrel::audio {

namespace {

// The last resort of nominalSampleRate(), used when no configured, running or remembered rate is
// known.
constexpr std::uint32_t kPreferredRate = 48000;
// Upper limit of one proc read, 1,048,576 bytes; anything beyond it is cut off.
constexpr std::size_t kProcFileLimit = 1 << 20;

/// The card and PCM the ALSA configuration names as the default.
struct ConfiguredDefault {
    // When set, the card is matched by number and cardId is ignored; when empty, cardId decides.
    std::optional<int> cardIndex;
    std::string cardId;
    int device = 0;
};

// Reads the default card and device from the given text, or from the system's configuration when
// there is none. Every failure falls back to what is already in the result, which starts as card
// 0, device 0.
ConfiguredDefault configuredDefault(const std::optional<std::string>& text) {
    ConfiguredDefault result;
    result.cardIndex = 0;  // ALSA's own default when nothing is configured
    snd_config_t* top = nullptr;
    bool local = false;
    if (text) {
        snd_input_t* input = nullptr;
        if (snd_config_top(&top) < 0) return result;
        // Remembers who owns the tree: one built here must be deleted, while the system's is
        // shared and only has its reference given back.
        local = true;
        if (snd_input_buffer_open(&input, text->data(), static_cast<ssize_t>(text->size())) >= 0) {
            snd_config_load(top, input);
            snd_input_close(input);
        }
    } else if (snd_config_update_ref(&top) < 0) {
        return result;
    }
    snd_config_t* node = nullptr;
    if (snd_config_search(top, "defaults.pcm.card", &node) >= 0) {
        long index = 0;
        const char* id = nullptr;
        // The card may be written as a number or as a string, so the integer reading is tried
        // first and the string only when that fails.
        if (snd_config_get_integer(node, &index) >= 0) {
            result.cardIndex = static_cast<int>(index);
        } else if (snd_config_get_string(node, &id) >= 0 && id) {
            result.cardIndex.reset();
            // The string belongs to the configuration tree, so it is copied before the tree is
            // released below.
            result.cardId = id;
            // A quoted number such as "2" still means card index 2, not a card with the ID "2".
            // The limit of three digits keeps std::stoi within the range of int.
            if (!result.cardId.empty() && std::all_of(result.cardId.begin(), result.cardId.end(), ::isdigit) &&
                result.cardId.size() < 4)
                result.cardIndex = std::stoi(result.cardId);
        }
    }
    if (snd_config_search(top, "defaults.pcm.device", &node) >= 0) {
        long device = 0;
        if (snd_config_get_integer(node, &device) >= 0 && device >= 0 && device < 1000)
            result.device = static_cast<int>(device);
    }
    if (local) snd_config_delete(top);
    else snd_config_unref(top);
    return result;
}

// The order of the tests matters. A USB card stays USB whatever its PCMs are called, and HDMI is
// tested before the HDA driver because one HDA card can carry both: "HDA-Intel" with a PCM "HDMI
// 0" gives HDMI, its analog PCM gives built-in. No match gives 0.
std::uint32_t transportOf(const AlsaCardEntry& card, const AlsaPcmEntry& pcm) {
    if (card.driver == "USB-Audio") return kTransportUsb;
    if (pcm.id.find("HDMI") != std::string::npos || pcm.name.find("HDMI") != std::string::npos ||
        pcm.id.find("DisplayPort") != std::string::npos)
        return kTransportHdmi;
    if (card.driver == "Dummy" || card.driver == "Loopback") return kTransportVirtual;
    if (card.driver.starts_with("HDA")) return kTransportBuiltIn;
    return 0;
}

/// Reads and changes the card's first master-like playback switch.
std::optional<bool> mixerMute(const std::string& card, std::optional<bool> set) {
    // With an empty set the switch is only read. The result is the mute state read or written, and
    // no value means that no usable switch was found or that the call on it failed.
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return std::nullopt;
    std::optional<bool> muted;
    snd_mixer_selem_id_t* sid = nullptr;
    // Allocating sid comes last in the chain, so the block is entered only with a valid sid and
    // frees it exactly once. The mixer itself is closed on both paths.
    if (snd_mixer_attach(mixer, card.c_str()) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0 && snd_mixer_selem_id_malloc(&sid) >= 0) {
        for (const char* name : {"Master", "PCM", "Speaker", "Headphone"}) {
            snd_mixer_selem_id_set_index(sid, 0);
            snd_mixer_selem_id_set_name(sid, name);
            snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, sid);
            if (!element || !snd_mixer_selem_has_playback_switch(element)) continue;
            if (set) {
                // A playback switch is on when sound passes, the opposite of mute, so muting
                // writes 0 and a switch that reads 0 means muted.
                if (snd_mixer_selem_set_playback_switch_all(element, *set ? 0 : 1) >= 0) muted = *set;
            } else {
                int on = 1;
                if (snd_mixer_selem_get_playback_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &on) >= 0) muted = on == 0;
            }
            // Stops at the first control that has a switch, even if the call on it failed, so that
            // reading and writing address the same control.
            break;
        }
        snd_mixer_selem_id_free(sid);
    }
    snd_mixer_close(mixer);
    return muted;
}

/// The claimed PCM as the render engine's sink; keeps the handle alive.
class ClaimedPcmSink final : public PcmSink {
public:
    explicit ClaimedPcmSink(std::shared_ptr<AlsaPcm> pcm) : pcm_(std::move(pcm)) {}
    const PcmFormat& format() const noexcept override { return pcm_->format(); }
    long write(const void* data, std::size_t frames) noexcept override { return pcm_->write(data, frames); }
    void drain() noexcept override { pcm_->drain(); }
    void drop() noexcept override { pcm_->drop(); }
    long delayFrames() noexcept override { return pcm_->delayFrames(); }

private:
    std::shared_ptr<AlsaPcm> pcm_;
};

}  // namespace

std::string AlsaOutputDeviceSystem::Endpoint::hwName() const {
    // Names the card by its ID and not by its index, so the name still fits if card numbers shift
    // between enumeration and open.
    return "hw:CARD=" + card.id + ",DEV=" + std::to_string(pcm.device);
}

AlsaOutputDeviceSystem::AlsaOutputDeviceSystem(AlsaOutputDeviceSystemOptions options) : options_(std::move(options)) {
    silenceAlsaLibraryMessages();
}

AlsaOutputDeviceSystem::~AlsaOutputDeviceSystem() {
    std::unique_ptr<DeviceNodeWatcher> watcher;
    {
        // The watcher is taken out under the lock but destroyed after it. It has to go before the
        // claims and tables, since its thread uses them through devicesChanged().
        MutexLock lock(watcherMutex_);
        watcher.swap(watcher_);
    }
    // Joins the watcher thread, which may be calling devicesChanged().
    watcher.reset();
    std::map<DeviceId, Claim> claims;
    {
        MutexLock lock(mutex_);
        // Moved into a local map so that the PCMs are closed at the end of the destructor, without
        // mutex_ held.
        claims.swap(claims_);
    }
}

DeviceId AlsaOutputDeviceSystem::stableDeviceId(std::string_view cardId, int pcmDevice) noexcept {
    // FNV-1a starts from this offset basis, and each byte is XORed in before the multiplication by
    // the prime. Changing the constants, the order or the comma changes every device ID, and with
    // it any ID a caller has stored.
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (const char c : cardId) mix(static_cast<unsigned char>(c));
    mix(',');
    for (const char c : std::to_string(pcmDevice)) mix(static_cast<unsigned char>(c));
    // Moves the two reserved values out of the way: 0 becomes 2 and 1 becomes 3.
    return hash < 2 ? hash + 2 : hash;
}

std::string AlsaOutputDeviceSystem::readProc(const std::filesystem::path& relative) const {
    std::ifstream file(options_.procRoot / relative, std::ios::binary);
    if (!file) return {};
    // Proc files report no useful size, so a full-size buffer is read and then trimmed to the
    // bytes that arrived. A file that cannot be opened gives an empty string.
    std::string text(kProcFileLimit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::vector<AlsaOutputDeviceSystem::Endpoint> AlsaOutputDeviceSystem::endpoints() const {
    std::vector<Endpoint> result;
    const auto cards = parseAlsaCards(readProc("cards"));
    const auto pcms = parseAlsaPcms(readProc("pcm"));
    // The reserved IDs count as taken from the start, so moving an ID on can never land on them,
    // even after wrapping past the largest value. Two PCMs that both hash to 500 become 500 and
    // 501.
    std::set<DeviceId> used{kNoDevice, 1};
    for (const auto& pcm : pcms) {
        const auto card = std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.index == pcm.card; });
        if (card == cards.end()) continue;  // vanished between the two reads
        Endpoint endpoint{stableDeviceId(card->id, pcm.device), *card, pcm};
        // A hash collision moves the later PCM on; enumeration order keeps it
        // repeatable for one set of cards.
        while (used.contains(endpoint.id)) ++endpoint.id;
        used.insert(endpoint.id);
        result.push_back(std::move(endpoint));
    }
    return result;
}

std::optional<AlsaOutputDeviceSystem::Endpoint> AlsaOutputDeviceSystem::endpoint(DeviceId device) const {
    // Enumerates again on each call instead of caching, which costs two proc reads but never
    // returns a card that has left the list.
    for (auto& endpoint : endpoints())
        if (endpoint.id == device) return std::move(endpoint);
    return std::nullopt;
}

std::shared_ptr<AlsaPcm> AlsaOutputDeviceSystem::claimedPcm(DeviceId device) {
    // The lock covers only the lookup. The shared pointer returned keeps the PCM open for the
    // caller even if another thread gives the claim back meanwhile.
    MutexLock lock(mutex_);
    const auto it = claims_.find(device);
    return it == claims_.end() ? nullptr : it->second.pcm;
}

std::unique_ptr<AlsaPcm> AlsaOutputDeviceSystem::probe(const Endpoint& endpoint) const {
    try {
        // The open is exclusive, so it fails while any process has the PCM, this one included.
        // Callers therefore check claimedPcm() first and ask the claimed handle instead.
        return AlsaPcm::open(endpoint.hwName());
    } catch (const AudioDeviceError&) {
        return nullptr;
    }
}

std::optional<AlsaHwParams> AlsaOutputDeviceSystem::runningParams(const Endpoint& endpoint) const {
    // Builds a path such as card0/pcm3p/sub0, where the p stands for playback; only the first
    // substream is read.
    const auto folder = std::filesystem::path("card" + std::to_string(endpoint.card.index)) /
                        ("pcm" + std::to_string(endpoint.pcm.device) + "p") / "sub0";
    return parseAlsaHwParams(readProc(folder / "hw_params"));
}

std::optional<std::vector<DeviceId>> AlsaOutputDeviceSystem::devices() {
    // PCMs without playback substreams are listed as well; outputStreamCount() reports 0 for them.
    std::vector<DeviceId> ids;
    for (const auto& endpoint : endpoints()) ids.push_back(endpoint.id);
    return ids;
}

std::optional<DeviceId> AlsaOutputDeviceSystem::defaultOutputDevice() {
    const auto wanted = configuredDefault(options_.configText);
    for (const auto& endpoint : endpoints()) {
        // PCMs that cannot play are skipped. When nothing matches, the result is kNoDevice and not
        // an empty optional, so "no default" is an answer that devicesChanged() can compare.
        const bool cardMatches = wanted.cardIndex ? endpoint.card.index == *wanted.cardIndex
                                                  : endpoint.card.id == wanted.cardId;
        if (cardMatches && endpoint.pcm.device == wanted.device && endpoint.pcm.playbackSubstreams > 0)
            return endpoint.id;
    }
    return kNoDevice;
}

std::optional<DeviceId> AlsaOutputDeviceSystem::alsaCardDevice(int cardIndex, int pcmDevice) {
    for (const auto& endpoint : endpoints())
        if (endpoint.card.index == cardIndex && endpoint.pcm.device == pcmDevice && endpoint.pcm.playbackSubstreams > 0)
            return endpoint.id;
    return std::nullopt;
}

std::optional<std::uint32_t> AlsaOutputDeviceSystem::outputStreamCount(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep) return std::nullopt;
    return ep->pcm.playbackSubstreams > 0 ? 1u : 0u;
}

std::optional<std::string> AlsaOutputDeviceSystem::name(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep) return std::nullopt;
    // Falls back to the card ID when there is no short name. A card "USB DAC" with a PCM "USB
    // Audio" reads "USB DAC: USB Audio".
    const std::string& card = ep->card.shortName.empty() ? ep->card.id : ep->card.shortName;
    if (ep->pcm.name.empty()) return card;
    return card + ": " + ep->pcm.name;
}

std::optional<std::uint32_t> AlsaOutputDeviceSystem::transportType(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep) return std::nullopt;
    return transportOf(ep->card, ep->pcm);
}

std::optional<double> AlsaOutputDeviceSystem::nominalSampleRate(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep || ep->pcm.playbackSubstreams == 0) return std::nullopt;
    // Tries the sources from the most to the least certain: the claimed PCM's configured rate, the
    // rate another user runs the device at, the rate last set here, then the device's rate nearest
    // to 48000. A claimed but unconfigured PCM goes straight on to the remembered rate.
    if (const auto pcm = claimedPcm(device)) {
        if (pcm->configured()) return pcm->configured()->sampleRate;
    } else if (const auto running = runningParams(*ep)) {
        return running->rate;
    }
    {
        MutexLock lock(mutex_);
        if (const auto it = rememberedRates_.find(device); it != rememberedRates_.end()) return it->second;
    }
    // A claimed device must be asked through its own handle, because a probe would find it busy.
    if (const auto pcm = claimedPcm(device)) return pcm->nearestRate(kPreferredRate);
    if (const auto pcm = probe(*ep)) return pcm->nearestRate(kPreferredRate);
    return std::nullopt;
}

std::optional<std::vector<SampleRateRange>> AlsaOutputDeviceSystem::availableSampleRateRanges(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep || ep->pcm.playbackSubstreams == 0) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> rates;
    // Asks the device before taking the lock, since opening it can be slow. Each successful answer
    // refreshes rateCache_, which stands in when the device cannot be opened; without either there
    // is no value.
    if (const auto pcm = claimedPcm(device)) {
        rates = pcm->supportedRates(standardSampleRates());
    } else if (const auto probed = probe(*ep)) {
        rates = probed->supportedRates(standardSampleRates());
    }
    MutexLock lock(mutex_);
    if (rates) {
        rateCache_[device] = *rates;
    } else if (const auto it = rateCache_.find(device); it != rateCache_.end()) {
        // Busy with another client: what the device offered when last seen.
        rates = it->second;
    } else {
        return std::nullopt;
    }
    std::vector<SampleRateRange> ranges;
    // Each rate becomes a range of a single value, 44100 to 44100 for example.
    // setNominalSampleRate() relies on this when it compares only the minimum.
    for (const auto rate : *rates) ranges.push_back({double(rate), double(rate)});
    return ranges;
}

bool AlsaOutputDeviceSystem::hasHogMode(DeviceId device) {
    const auto ep = endpoint(device);
    return ep && ep->pcm.playbackSubstreams > 0;
}

std::optional<std::int32_t> AlsaOutputDeviceSystem::hogModeOwner(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep || ep->pcm.playbackSubstreams == 0) return std::nullopt;
    // The claim table is asked before the status file, so a claim held here is reported without
    // reading proc. Otherwise -1 means that nobody owns the device exclusively.
    if (claimedPcm(device)) return processId();
    const auto folder = std::filesystem::path("card" + std::to_string(ep->card.index)) /
                        ("pcm" + std::to_string(ep->pcm.device) + "p") / "sub0";
    const auto status = parseAlsaSubstreamStatus(readProc(folder / "status"));
    if (!status) return std::nullopt;
    if (!status->open || !status->ownerPid || *status->ownerPid <= 0) return -1;
    // A sound server that holds the desktop reservation gives the card up
    // when asked, so it does not count as an exclusive owner.
    if (options_.useReservation && DeviceReservation::isHeld(ep->card.index)) return -1;
    return *status->ownerPid;
}

std::optional<StreamFormat> AlsaOutputDeviceSystem::outputStreamFormat(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep || ep->pcm.playbackSubstreams == 0) return std::nullopt;
    auto fromFormat = [](const PcmFormat& format) {
        return StreamFormat{kLinearPcmFormatId, significantBits(format.sampleFormat), format.channels};
    };
    // A claimed PCM answers with its configured format, else with its preferred one, and never
    // falls through to the probe. For other devices the running parameters come first, as a device
    // in use cannot be probed.
    if (const auto pcm = claimedPcm(device)) {
        if (pcm->configured()) return fromFormat(*pcm->configured());
        if (const auto preferred = pcm->preferredFormat()) return fromFormat(*preferred);
        return std::nullopt;
    }
    if (const auto running = runningParams(*ep)) {
        // A format without a known bit width, or a channel count of 0, is not reported; the probe
        // is tried instead.
        if (const auto bits = alsaFormatBits(running->format); bits && running->channels)
            return StreamFormat{kLinearPcmFormatId, bits, running->channels};
    }
    if (const auto pcm = probe(*ep)) {
        if (const auto preferred = pcm->preferredFormat()) return fromFormat(*preferred);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> AlsaOutputDeviceSystem::mixing(DeviceId device) {
    if (!hasHogMode(device)) return std::nullopt;
    return 0u;
}

std::optional<bool> AlsaOutputDeviceSystem::mute(DeviceId device) {
    const auto ep = endpoint(device);
    if (!ep) return std::nullopt;
    // The mixer is addressed by card only, so all PCMs of one card share this mute state.
    return mixerMute("hw:CARD=" + ep->card.id, std::nullopt);
}

Status AlsaOutputDeviceSystem::setHogModeOwner(DeviceId device, std::int32_t owner) {
    if (owner == -1) {
        // The claim is moved out under the lock and closed after it, so device I/O does not hold
        // up other callers. Releasing a device that is not claimed also returns 0.
        std::optional<Claim> released;
        {
            MutexLock lock(mutex_);
            if (const auto it = claims_.find(device); it != claims_.end()) {
                released = std::move(it->second);
                claims_.erase(it);
            }
        }
        // Close the PCM before dropping the reservation, so that a sound
        // server taking the card back finds it free.
        if (released) {
            released->pcm.reset();
            released->reservation.reset();
        }
        return 0;
    }
    // Ownership can be taken only for this process, not on behalf of another. Claiming again while
    // already the owner succeeds and changes nothing.
    if (owner != processId()) return -EPERM;
    if (claimedPcm(device)) return 0;
    const auto ep = endpoint(device);
    if (!ep || ep->pcm.playbackSubstreams == 0) return -ENODEV;
    Claim claim;
    if (options_.useReservation) {
        auto reserved = DeviceReservation::acquire(ep->card.index);
        // Only an outright refusal stops the claim. With any other outcome the exclusive open
        // below decides whether the device is free.
        if (reserved.outcome == DeviceReservation::Outcome::refused) return -EBUSY;
        claim.reservation = std::move(reserved.reservation);
    }
    try {
        claim.pcm = AlsaPcm::open(ep->hwName());
    } catch (const AudioDeviceError& error) {
        // Passes on the negative ALSA code, or -EIO when there is none. The local claim is
        // destroyed on return, which also gives back the reservation just taken.
        return error.code() < 0 ? error.code() : -EIO;
    }
    MutexLock lock(mutex_);
    claims_[device] = std::move(claim);
    return 0;
}

Status AlsaOutputDeviceSystem::setMixing(DeviceId device, std::uint32_t value) {
    if (!hasHogMode(device)) return -ENODEV;
    return value == 0 ? 0 : -EINVAL;
}

Status AlsaOutputDeviceSystem::setNominalSampleRate(DeviceId device, double rate) {
    // The upper bound keeps the rounded value within 32 bits, whose largest value is
    // 4,294,967,295. Testing for finite values first rejects NaN, which would pass both
    // comparisons.
    if (!std::isfinite(rate) || rate < 1 || rate > 4'000'000'000.0) return -EINVAL;
    const auto hz = static_cast<std::uint32_t>(std::lround(rate));
    if (const auto pcm = claimedPcm(device)) {
        // Only the rate is to change, so the rest comes from the current configuration, else from
        // the preferred format, else from the defaults. The value is copied because configure()
        // clears the stored configuration.
        PcmFormat format = pcm->configured().value_or(pcm->preferredFormat().value_or(PcmFormat{}));
        format.sampleRate = hz;
        try {
            pcm->configure(format);
        } catch (const AudioDeviceError& error) {
            return error.code() < 0 ? error.code() : -EINVAL;
        }
    } else {
        // Without a claim nothing is sent to the device. The rate must be one it offers exactly,
        // and is then only remembered for nominalSampleRate().
        const auto ranges = availableSampleRateRanges(device);
        if (!ranges || std::none_of(ranges->begin(), ranges->end(),
                                    [hz](const SampleRateRange& r) { return r.minimum == double(hz); }))
            return -EINVAL;
    }
    MutexLock lock(mutex_);
    rememberedRates_[device] = hz;
    return 0;
}

Status AlsaOutputDeviceSystem::setMute(DeviceId device, bool muted) {
    const auto ep = endpoint(device);
    if (!ep) return -ENODEV;
    return mixerMute("hw:CARD=" + ep->card.id, muted) ? 0 : -ENOTSUP;
}

std::int32_t AlsaOutputDeviceSystem::processId() const { return static_cast<std::int32_t>(getpid()); }

std::optional<OutputDeviceSystem::ListenerId> AlsaOutputDeviceSystem::addListener(Listener listener) {
    bool watching = false;
    {
        MutexLock lock(watcherMutex_);
        watching = watcher_ != nullptr;
    }
    if (!watching) {
        // Set up outside the locks: reading the default and starting inotify
        // are I/O. A watcher that lost a race with another caller is dropped.
        const auto current = defaultOutputDevice();
        {
            MutexLock lock(mutex_);
            // Stored before the watcher starts, so that the first event has a default to compare
            // with.
            lastDefault_ = current;
        }
        std::unique_ptr<DeviceNodeWatcher> fresh;
        try {
            fresh = std::make_unique<DeviceNodeWatcher>(options_.deviceNodes, [this] { devicesChanged(); });
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Declared after fresh, so the lock is released before a surplus watcher is destroyed and
        // its thread joined.
        MutexLock lock(watcherMutex_);
        if (!watcher_) watcher_ = std::move(fresh);
    }
    MutexLock lock(mutex_);
    const ListenerId id = nextListener_++;
    listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void AlsaOutputDeviceSystem::removeListener(ListenerId id) {
    MutexLock lock(mutex_);
    listeners_.erase(id);
}

void AlsaOutputDeviceSystem::devicesChanged() {
    // Runs on the watcher's thread. The default is read before the lock is taken, and the
    // listeners are called after it is released, so a callback may add or remove listeners. One
    // that is removed during a round can still be called in that round.
    const auto current = defaultOutputDevice();
    std::vector<std::shared_ptr<Listener>> toCall;
    bool defaultMoved = false;
    {
        MutexLock lock(mutex_);
        for (const auto& [id, listener] : listeners_) toCall.push_back(listener);
        defaultMoved = current != lastDefault_;
        lastDefault_ = current;
    }
    for (const auto& listener : toCall) (*listener)(SystemProperty::devices);
    // A second round, after every listener has heard of the device change, and only when the
    // default differs from the last one stored.
    if (defaultMoved)
        for (const auto& listener : toCall) (*listener)(SystemProperty::defaultOutputDevice);
}

std::unique_ptr<PcmSink> AlsaOutputDeviceSystem::openOutput(DeviceId device, const PcmFormat& format) {
    const auto pcm = claimedPcm(device);
    if (!pcm) throw AudioDeviceError(AudioDeviceError::Case::notClaimed, "device " + std::to_string(device), 0);
    PcmFormat wanted = format;
    // The rate configured on the claim wins over the requested one: a PCM set to 96000 stays there
    // even if the format asks for 44100. It is copied now because configure() clears it.
    if (pcm->configured()) wanted.sampleRate = pcm->configured()->sampleRate;
    try {
        pcm->configure(wanted);
    } catch (const AudioDeviceError&) {
        // The device's own best integer layout at the same rate and channels.
        const auto preferred = pcm->preferredFormat();
        // If the preferred sample format is the one just refused, the cause lies elsewhere and the
        // first error is passed on. Otherwise one retry follows, and its error reaches the caller.
        if (!preferred || preferred->sampleFormat == wanted.sampleFormat) throw;
        wanted.sampleFormat = preferred->sampleFormat;
        pcm->configure(wanted);
    }
    // The sink shares the PCM with the claim, so the handle stays open until both have let go.
    return std::make_unique<ClaimedPcmSink>(pcm);
}

}  // namespace nadrel::audio
