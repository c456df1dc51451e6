#pragma once

#include "Nadrel/DirectOutput/AudioOutputDevice.hpp"
#include "Nadrel/DirectOutput/NadrelRouteIntent.hpp"
#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "Platform/SoundServer/SoundServer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Why a device was chosen.
enum class OutputRouteSource { systemDefault, intent, intentUnmet };

/// The device Direct Output plays on, and why.
struct OutputRouteResolution {
    std::uint32_t deviceID = 0;
    OutputRouteSource source = OutputRouteSource::systemDefault;
    std::optional<std::uint32_t> intentDeviceID;  ///< none for followSystem

    /// "resolved=73 source=intentUnmet intent=41"; "intent=system" without an
    /// intent device.
    std::string description() const;

    bool operator==(const OutputRouteResolution&) const = default;
};

/// Matches an intent against the listed devices (by ID only, the first in
/// list order). A named device that is absent falls back to the default
/// (intentUnmet); no resolution when the default is needed but is none or 0.
std::optional<OutputRouteResolution> resolveOutputRoute(const NadrelRouteIntent& intent,
                                                        const std::vector<AudioOutputDevice>& devices,
                                                        std::optional<std::uint32_t> systemDefaultDeviceID);

/// The system's default output as a desktop user chose it: the ALSA card
/// (and PCM) of the sound server's default output device when a server
/// answers, its default is an ALSA card and `system` lists that card's PCM.
/// Otherwise the device system's own default (ALSA's configured default),
/// with a "directOutput" log line saying why. Without a server given, the
/// device system's default alone. Blocks on the server's local socket for
/// at most its time-out.
std::optional<std::uint32_t> systemDefaultOutputDevice(audio::OutputDeviceSystem& system, SoundServer* soundServer);

/// Loads the intent from `settings`, reads the device list and the default
/// device (systemDefaultOutputDevice; unreadable counts as 0) and resolves.
std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system,
                                                               const Settings& settings,
                                                               SoundServer* soundServer = nullptr);
/// The same with the program's settings (defaultSettings()).
std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system);

}  // namespace nadrel
