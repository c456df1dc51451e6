#pragma once

#include "Platform/Audio/PcmSink.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::audio {

/// Identifies one output device for as long as it stays attached, and across
/// re-plugging where the platform allows it. 0 names no device.
using DeviceId = std::uint32_t;
inline constexpr DeviceId kNoDevice = 0;

/// Result of a property write: 0 when the device took the value, otherwise a
/// non-zero platform code (a negative errno for ALSA).
using Status = std::int32_t;

/// A closed interval of nominal sample rates in Hz; a discrete rate has
/// minimum == maximum.
struct SampleRateRange {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const SampleRateRange&) const = default;
};

/// Linear PCM, the only stream format identifier the output devices report.
inline constexpr std::uint32_t kLinearPcmFormatId = 0x6C70636D;  // 'lpcm'

/// The format a device's output stream runs with.
struct StreamFormat {
    std::uint32_t formatId = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t channelsPerFrame = 0;
    bool operator==(const StreamFormat&) const = default;
};

/// Transport kinds of a device (four-character codes).
inline constexpr std::uint32_t kTransportBuiltIn = 0x626C746E;  // 'bltn'
inline constexpr std::uint32_t kTransportUsb = 0x75736220;      // 'usb '
inline constexpr std::uint32_t kTransportHdmi = 0x68646D69;     // 'hdmi'
inline constexpr std::uint32_t kTransportPci = 0x70636920;      // 'pci '
inline constexpr std::uint32_t kTransportVirtual = 0x76697274;  // 'virt'

/// Properties of the system as a whole that can be observed.
enum class SystemProperty { devices, defaultOutputDevice };

/// The machine's audio output devices seen as objects with properties: what
/// is attached, which device is the default, and per device its name,
/// nominal sample rate, available rates, exclusive-use owner ("hog mode"),
/// mixing, stream format and mute.
///
/// Reads give none when the property cannot be read; they never throw and
/// never write. Writes answer a Status and never throw. Every method is safe
/// to call from any thread; a device that vanishes between two calls simply
/// makes later reads give none and later writes fail.
///
/// Exclusive use: writing this process's ID (processId()) to the hog-mode
/// owner claims the device for this process; writing -1 gives it back. While
/// claimed, openOutput() hands the device's stream to the render engine.
class OutputDeviceSystem {
public:
    using Listener = std::function<void(SystemProperty)>;
    using ListenerId = std::uint64_t;

    virtual ~OutputDeviceSystem() = default;

    /// All devices, output-capable or not, in the system's order.
    virtual std::optional<std::vector<DeviceId>> devices() = 0;
    /// The default output device; 0 or none when there is none.
    virtual std::optional<DeviceId> defaultOutputDevice() = 0;
    /// The output device of an ALSA card's PCM (card index and PCM number as
    /// a sound server names them in its sink properties); none when no
    /// listed output device is that PCM.
    virtual std::optional<DeviceId> alsaCardDevice(int cardIndex, int pcmDevice) = 0;

    /// Number of output streams; 0 for an input-only device.
    virtual std::optional<std::uint32_t> outputStreamCount(DeviceId device) = 0;
    /// The device's name as UTF-8 (ill-formed bytes already replaced).
    virtual std::optional<std::string> name(DeviceId device) = 0;
    virtual std::optional<std::uint32_t> transportType(DeviceId device) = 0;
    virtual std::optional<double> nominalSampleRate(DeviceId device) = 0;
    virtual std::optional<std::vector<SampleRateRange>> availableSampleRateRanges(DeviceId device) = 0;
    /// Whether the device has an exclusive-use (hog-mode) property at all.
    virtual bool hasHogMode(DeviceId device) = 0;
    /// The process holding the device exclusively, -1 when nobody does.
    virtual std::optional<std::int32_t> hogModeOwner(DeviceId device) = 0;
    virtual std::optional<StreamFormat> outputStreamFormat(DeviceId device) = 0;
    /// Whether the device mixes several clients (non-zero) or not (0).
    virtual std::optional<std::uint32_t> mixing(DeviceId device) = 0;
    virtual std::optional<bool> mute(DeviceId device) = 0;

    virtual Status setHogModeOwner(DeviceId device, std::int32_t processId) = 0;
    virtual Status setMixing(DeviceId device, std::uint32_t value) = 0;
    virtual Status setNominalSampleRate(DeviceId device, double rate) = 0;
    virtual Status setMute(DeviceId device, bool muted) = 0;

    /// The identifier this process writes to claim a device.
    virtual std::int32_t processId() const = 0;

    /// Registers a listener for changes of the device list and of the default
    /// device. It may be called on a platform thread: callers post to their
    /// own executor. None when the registration failed.
    virtual std::optional<ListenerId> addListener(Listener listener) = 0;
    /// Ends a registration; unknown identifiers are ignored. After it returns
    /// the listener is not called again.
    virtual void removeListener(ListenerId id) = 0;

    /// The claimed device's stream, configured for `format` at the device's
    /// current nominal rate; a device that refuses the sample layout may run
    /// its own best one instead, so read the sink's format() for what was
    /// accepted. Only for a device this process has claimed. Stop writing to
    /// the sink before changing the nominal rate or giving the claim back.
    /// Throws AudioDeviceError when the device is not claimed or refuses the
    /// format.
    virtual std::unique_ptr<PcmSink> openOutput(DeviceId device, const PcmFormat& format) = 0;
};

}  // namespace nadrel::audio
