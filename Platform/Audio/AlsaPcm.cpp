/*
 * Wraps one ALSA playback PCM: opens it, fits it to a format, reports what the hardware accepts
 * and writes interleaved frames to it. open() yields a handle without a configuration, and
 * configure() must succeed before write() can play anything. The capability queries each work on a
 * parameter space of their own, so they leave the current configuration alone. Failures in open()
 * and configure() are thrown with the ALSA code, while the streaming methods are noexcept and
 * report through their results.
 */
#include "Platform/Audio/AlsaPcm.hpp"

#include "Platform/Audio/AudioDeviceError.hpp"

#include <alsa/asoundlib.h>

#include <array>
#include <cerrno>

namespace nadrel::audio {

// Owns the ALSA handle, so that a throw in open() after the device was opened still closes it. A
// null pcm means that the open never succeeded.
struct AlsaPcm::Handle {
    snd_pcm_t* pcm = nullptr;
    ~Handle() {
        if (pcm) snd_pcm_close(pcm);
    }
};

namespace {

// In ascending order, which supportedRates() keeps in its result.
constexpr std::array<std::uint32_t, 16> kStandardRates = {8000,  11025, 16000,  22050,  32000,  44100,  48000,  64000,
                                                          88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

snd_pcm_format_t alsaFormat(SampleFormat format) {
    switch (format) {
        case SampleFormat::s16: return SND_PCM_FORMAT_S16_LE;
        // S24_LE holds 24 bits in a 4-byte container, while S24_3LE packs them into 3 bytes.
        // Swapping the two would misalign each sample after the first.
        case SampleFormat::s24: return SND_PCM_FORMAT_S24_LE;
        case SampleFormat::s24Packed: return SND_PCM_FORMAT_S24_3LE;
        case SampleFormat::s32: return SND_PCM_FORMAT_S32_LE;
    }
    return SND_PCM_FORMAT_S32_LE;
}

struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    // The allocation can fail and leave params null; startSpace() checks for that before any use.
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
    // A copy would free the same parameters twice.
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
};

// Frees the private configuration on every way out of its block, including after a failed load.
struct ConfigTree {
    snd_config_t* config = nullptr;
    ~ConfigTree() {
        if (config) snd_config_delete(config);
    }
};

/// A fresh parameter space of the device with resampling off, or none.
bool startSpace(snd_pcm_t* pcm, HwParams& hw) {
    if (!hw.params || snd_pcm_hw_params_any(pcm, hw.params) < 0) return false;
    // With resampling on, a PCM could accept rates that are merely converted. Turning it off makes
    // the rate tests and settings speak for the device itself.
    return snd_pcm_hw_params_set_rate_resample(pcm, hw.params, 0) >= 0;
}

}  // namespace

std::span<const std::uint32_t> standardSampleRates() noexcept { return kStandardRates; }

namespace {

void quietAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceAlsaLibraryMessages() noexcept {
    // alsa-lib prints its own diagnostics to standard error (a missing card
    // named by the configuration, a failed probe). Every failure reaches us
    // as a return code and is handled there, so the library stays quiet.
    static const bool installed = [] {
        // The static initializer runs this once, even with several threads, so the function can be
        // called before each open at no cost.
        snd_lib_error_set_handler(quietAlsaMessage);
        return true;
    }();
    (void)installed;
}

AlsaPcm::AlsaPcm(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AlsaPcm::~AlsaPcm() = default;

std::unique_ptr<AlsaPcm> AlsaPcm::open(const std::string& name, const std::string* configText) {
    silenceAlsaLibraryMessages();
    auto handle = std::make_unique<Handle>();
    // Each step runs only if the previous one succeeded, so result holds the first error and a
    // single throw at the end covers both branches.
    int result = 0;
    if (configText) {
        ConfigTree tree;
        snd_input_t* input = nullptr;
        result = snd_config_top(&tree.config);
        if (result >= 0) result = snd_input_buffer_open(&input, configText->data(), static_cast<ssize_t>(configText->size()));
        if (result >= 0) {
            result = snd_config_load(tree.config, input);
            // Closed whether or not the load succeeded, since the input was opened in either case.
            snd_input_close(input);
        }
        if (result >= 0)
            result = snd_pcm_open_lconf(&handle->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK,
                                        tree.config);
    } else {
        result = snd_pcm_open(&handle->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    // Opened without waiting so a busy device fails at once; writes block.
    if (result >= 0) result = snd_pcm_nonblock(handle->pcm, 0);
    if (result < 0) throw AudioDeviceError(AudioDeviceError::Case::openFailed, name, result);
    return std::unique_ptr<AlsaPcm>(new AlsaPcm(std::move(handle)));
}

PcmFormat AlsaPcm::configure(const PcmFormat& wanted) {
    snd_pcm_t* pcm = handle_->pcm;
    // A stream must be stopped and its old parameters freed before new ones can be set. Clearing
    // configured_ here means that a refused format leaves the PCM unconfigured, not on its former
    // settings.
    snd_pcm_drop(pcm);
    snd_pcm_hw_free(pcm);
    configured_.reset();
    HwParams hw;
    int result = startSpace(pcm, hw) ? 0 : -EINVAL;
    snd_pcm_uframes_t period = wanted.periodFrames;
    // A period count of 0 is treated as 1. The target is given in frames: 4 periods of 1024 make
    // 4096.
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(wanted.periodFrames) * (wanted.periods ? wanted.periods : 1);
    if (result >= 0) result = snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result >= 0) result = snd_pcm_hw_params_set_format(pcm, hw.params, alsaFormat(wanted.sampleFormat));
    if (result >= 0) result = snd_pcm_hw_params_set_channels(pcm, hw.params, wanted.channels);
    // The rate is set exactly, with direction 0, so a device that lacks it refuses the format
    // instead of choosing a neighbour.
    if (result >= 0) result = snd_pcm_hw_params_set_rate(pcm, hw.params, wanted.sampleRate, 0);
    if (result >= 0) {
        int dir = 0;
        // Period and buffer are only wishes, moved to the nearest size the device allows. That is
        // why the sizes are read back below.
        snd_pcm_hw_params_set_period_size_near(pcm, hw.params, &period, &dir);
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw.params, &buffer);
        // Installs the chosen parameters on the device and leaves the stream prepared for writing.
        result = snd_pcm_hw_params(pcm, hw.params);
    }
    if (result < 0)
        throw AudioDeviceError(AudioDeviceError::Case::formatRefused,
                               std::to_string(wanted.sampleRate) + " Hz, " + std::to_string(wanted.channels) + " channels",
                               result);
    PcmFormat accepted = wanted;
    unsigned int rate = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate(hw.params, &rate, &dir) >= 0) accepted.sampleRate = rate;
    snd_pcm_hw_params_get_period_size(hw.params, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw.params, &buffer);
    accepted.periodFrames = static_cast<std::uint32_t>(period);
    // Whole periods only: a buffer of 4100 frames with periods of 1024 gives 4. A period of 0
    // gives 0 instead of a division by zero.
    accepted.periods = period ? static_cast<std::uint32_t>(buffer / period) : 0;
    configured_ = accepted;
    return accepted;
}

std::vector<std::uint32_t> AlsaPcm::supportedRates(std::span<const std::uint32_t> candidates) const {
    std::vector<std::uint32_t> rates;
    HwParams hw;
    // An empty result can mean that the device could not be asked, as well as that no candidate
    // fits.
    if (!startSpace(handle_->pcm, hw)) return rates;
    for (const auto rate : candidates)
        if (snd_pcm_hw_params_test_rate(handle_->pcm, hw.params, rate, 0) == 0) rates.push_back(rate);
    return rates;
}

std::optional<std::uint32_t> AlsaPcm::nearestRate(std::uint32_t preferred) const {
    HwParams hw;
    if (!startSpace(handle_->pcm, hw)) return std::nullopt;
    // Passed in as the wish and overwritten with the rate the device would use.
    unsigned int rate = preferred;
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(handle_->pcm, hw.params, &rate, &dir) < 0) return std::nullopt;
    return rate;
}

std::optional<PcmFormat> AlsaPcm::preferredFormat() const {
    HwParams hw;
    if (!startSpace(handle_->pcm, hw)) return std::nullopt;
    PcmFormat format;
    bool found = false;
    // Tried from widest to narrowest, so the first hit keeps the most bits. Testing does not
    // narrow the parameter space, so each candidate meets the full one.
    for (const auto candidate : {SampleFormat::s32, SampleFormat::s24, SampleFormat::s24Packed, SampleFormat::s16}) {
        if (snd_pcm_hw_params_test_format(handle_->pcm, hw.params, alsaFormat(candidate)) == 0) {
            format.sampleFormat = candidate;
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    unsigned int channels = 2;
    if (snd_pcm_hw_params_test_channels(handle_->pcm, hw.params, channels) != 0) {
        // Stereo is preferred; a device that cannot do it gets its smallest channel count, such as
        // 8 on one that offers only 8. Rate and period sizes keep their defaults, so callers set
        // those themselves.
        if (snd_pcm_hw_params_get_channels_min(hw.params, &channels) < 0) return std::nullopt;
    }
    format.channels = channels;
    return format;
}

// Falls back to a stored format so that a reference can be returned even before configure() has
// succeeded.
const PcmFormat& AlsaPcm::format() const noexcept { return configured_ ? *configured_ : fallbackFormat_; }

long AlsaPcm::write(const void* data, std::size_t frames) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t frameBytes = format().channels * bytesPerSample(format().sampleFormat);
    std::size_t done = 0;
    // ALSA may take fewer frames than offered. If 600 of 1024 are accepted, the next round starts
    // 600 frames into the data and offers the other 424. After a recovery done is unchanged, so
    // the same frames are sent again.
    while (done < frames) {
        const snd_pcm_sframes_t written =
            snd_pcm_writei(handle_->pcm, bytes + done * frameBytes, static_cast<snd_pcm_uframes_t>(frames - done));
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        // An underrun or a suspend is recovered in place (silently: no
        // logging on the writer thread); anything else ends the stream.
        if (snd_pcm_recover(handle_->pcm, static_cast<int>(written), 1) < 0) return static_cast<long>(written);
    }
    return static_cast<long>(done);
}

// Both leave the stream prepared, so that the next write starts it again.
void AlsaPcm::drain() noexcept {
    // Waits until the queued frames have been played, because open() switched the handle to
    // blocking mode.
    snd_pcm_drain(handle_->pcm);
    snd_pcm_prepare(handle_->pcm);
}

void AlsaPcm::drop() noexcept {
    // Discards the queued frames at once instead of playing them out.
    snd_pcm_drop(handle_->pcm);
    snd_pcm_prepare(handle_->pcm);
}

long AlsaPcm::delayFrames() noexcept {
    snd_pcm_sframes_t delay = 0;
    // An error or a negative delay, which ALSA can report after an underrun, counts as nothing
    // queued.
    if (snd_pcm_delay(handle_->pcm, &delay) < 0 || delay < 0) return 0;
    return static_cast<long>(delay);
}

}  // namespace nadrel::audio
