#pragma once

#include "Platform/SoundServer/SoundServer.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace nadrel {

/// The desktop's sound server over libpulse: PulseAudio itself, or
/// PipeWire through pipewire-pulse. The server is the one libpulse finds
/// (PULSE_SERVER, the user's runtime folder, the client configuration)
/// unless `server` names one ("unix:/run/user/1000/pulse/native"). Never
/// starts a server of its own. Each call connects, asks and disconnects,
/// waiting at most `timeout` in all.
class PulseSoundServer final : public SoundServer {
public:
    explicit PulseSoundServer(std::optional<std::string> server = std::nullopt,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    std::vector<SoundOutputDevice> outputDevices() override;
    void setDefaultOutputDevice(const std::string& name) override;

private:
    std::optional<std::string> server_;
    std::chrono::milliseconds timeout_;
};

}  // namespace nadrel
