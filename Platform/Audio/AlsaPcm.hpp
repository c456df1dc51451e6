#pragma once

#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "Platform/Audio/PcmSink.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nadrel::audio {

/// One open ALSA playback PCM. Move-only owner of the handle; closing happens
/// in the destructor. Configuration never lets ALSA resample: the device runs
/// at the exact rate asked for or refuses it.
class AlsaPcm final : public PcmSink {
public:
    struct Handle;

    /// Opens a playback PCM by name ("hw:CARD=PCH,DEV=0"). The open does not
    /// wait for a busy device: a device in use by another process fails at
    /// once with -EBUSY. With `configText`, the name is looked up in that
    /// ALSA configuration instead of the system's (tests route output to the
    /// `file` plugin this way).
    /// Throws AudioDeviceError (openFailed, with the negative errno) on failure.
    static std::unique_ptr<AlsaPcm> open(const std::string& name, const std::string* configText = nullptr);

    ~AlsaPcm() override;
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    /// Interleaved access, the wanted sample format and channel count, exactly
    /// the wanted rate (no resampling), period and buffer as near as the
    /// device allows. Answers the accepted format (its rate read back from the
    /// device). Replaces an earlier configuration.
    /// Throws AudioDeviceError (formatRefused) when the device refuses.
    PcmFormat configure(const PcmFormat& wanted);

    /// The rates of `candidates` the device can run at exactly.
    std::vector<std::uint32_t> supportedRates(std::span<const std::uint32_t> candidates) const;
    /// The rate the device offers nearest to `preferred`; none when it offers none.
    std::optional<std::uint32_t> nearestRate(std::uint32_t preferred) const;
    /// The best integer layout the device takes (s32, s24, s24Packed, s16 in
    /// that order) and a channel count (2 when allowed, else the smallest).
    std::optional<PcmFormat> preferredFormat() const;
    /// The configuration in force, none before configure().
    const std::optional<PcmFormat>& configured() const noexcept { return configured_; }

    // PcmSink
    const PcmFormat& format() const noexcept override;
    long write(const void* data, std::size_t frames) noexcept override;
    void drain() noexcept override;
    void drop() noexcept override;
    long delayFrames() noexcept override;

private:
    explicit AlsaPcm(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
    std::optional<PcmFormat> configured_;
    PcmFormat fallbackFormat_;
};

/// Stops alsa-lib from printing its diagnostics to standard error; the
/// failures still arrive as return codes. Process-wide, idempotent.
void silenceAlsaLibraryMessages() noexcept;

/// The standard nominal rates tested one by one for a device's rate list.
std::span<const std::uint32_t> standardSampleRates() noexcept;

}  // namespace nadrel::audio
