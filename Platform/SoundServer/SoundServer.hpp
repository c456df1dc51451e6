#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// One output device of the desktop's sound server (a sink).
struct SoundOutputDevice {
    /// The server's stable name ("alsa_output.pci-0000_00_1f.3.analog-stereo").
    std::string name;
    /// What the user reads ("Built-in Audio Analog Stereo"); the name when
    /// the server gives none.
    std::string description;
    /// The system's output route: where new streams play.
    bool isDefault = false;
    /// The ALSA card index and PCM number the device plays on, from its
    /// properties ("alsa.card"/"alsa.device" as PulseAudio writes them,
    /// "api.alsa.pcm.card"/"api.alsa.pcm.device" as PipeWire does); no card
    /// for a device that is not an ALSA card (Bluetooth, network, null).
    std::optional<int> alsaCard = std::nullopt;
    std::optional<int> alsaDevice = std::nullopt;

    bool operator==(const SoundOutputDevice&) const = default;
};

/// The system's output route: the sound server's devices and its default
/// device. Calls block on the server (a local socket), so callers keep them
/// off the main thread. Every failure is a SoundServerError; no server at
/// all is `unreachable`. Thread-safe: every call opens its own connection.
class SoundServer {
public:
    virtual ~SoundServer() = default;

    /// The devices in the server's order, exactly one marked default when
    /// the server has a default that is among them.
    virtual std::vector<SoundOutputDevice> outputDevices() = 0;
    /// Makes `name` the default device (new and moved streams play there).
    virtual void setDefaultOutputDevice(const std::string& name) = 0;
};

}  // namespace nadrel
