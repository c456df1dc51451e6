/*
 * Decides which device to play on from the stored intent, the listed devices and the current
 * default. resolveCurrentOutputRoute() gathers these three and hands them to resolveOutputRoute(),
 * which only compares values and does no I/O. The default comes from systemDefaultOutputDevice(),
 * which prefers the sound server's answer and otherwise asks the device system. A missing default
 * is passed on as 0, so the decision treats 0 and none alike.
 */
#include "Nadrel/DirectOutput/OutputRouteResolution.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/DirectOutput/AudioOutputReaders.hpp"

#include <algorithm>
#include <exception>

namespace nadrel {

std::string OutputRouteResolution::description() const {
    const char* word = source == OutputRouteSource::systemDefault ? "systemDefault"
                       : source == OutputRouteSource::intent      ? "intent"
                                                                  : "intentUnmet";
    return "resolved=" + std::to_string(deviceID) + " source=" + word +
           " intent=" + (intentDeviceID ? std::to_string(*intentDeviceID) : std::string("system"));
}

std::optional<OutputRouteResolution> resolveOutputRoute(const NadrelRouteIntent& intent,
                                                        const std::vector<AudioOutputDevice>& devices,
                                                        std::optional<std::uint32_t> systemDefaultDeviceID) {
    const bool defaultUsable = systemDefaultDeviceID && *systemDefaultDeviceID != 0;
    if (intent.kind() == NadrelRouteIntent::Kind::followSystem) {
        if (!defaultUsable) return std::nullopt;
        return OutputRouteResolution{*systemDefaultDeviceID, OutputRouteSource::systemDefault, std::nullopt};
    }
    for (const auto& device : devices)
        if (device.id == intent.id()) return OutputRouteResolution{device.id, OutputRouteSource::intent, intent.id()};
    // Tested only after the search, so a named device that is present resolves even when there is
    // no usable default.
    if (!defaultUsable) return std::nullopt;
    // The unmet ID is kept for the caller: intent 41 with devices 73 and 80 and default 73 gives
    // device 73, intentUnmet, intent 41.
    return OutputRouteResolution{*systemDefaultDeviceID, OutputRouteSource::intentUnmet, intent.id()};
}

std::optional<std::uint32_t> systemDefaultOutputDevice(audio::OutputDeviceSystem& system, SoundServer* soundServer) {
    if (!soundServer) return system.defaultOutputDevice();
    // Shared exit for each case where the sound server's answer cannot be used. The log shows a
    // missing device as 0, but the caller still gets the empty optional.
    const auto fallBack = [&system](const std::string& why) {
        const auto device = system.defaultOutputDevice();
        runtimeLog("directOutput", "state=follow-system source=alsaDefault reason=" + why +
                                       " device=" + std::to_string(device.value_or(0)));
        return device;
    };
    std::vector<SoundOutputDevice> sinks;
    try {
        sinks = soundServer->outputDevices();
    } catch (const std::exception& error) {
        return fallBack(std::string("no-sound-server (") + error.what() + ")");
    }
    const auto sink = std::find_if(sinks.begin(), sinks.end(), [](const SoundOutputDevice& d) { return d.isDefault; });
    if (sink == sinks.end()) return fallBack("no-default-output");
    if (!sink->alsaCard) return fallBack("not-an-alsa-card output=" + sink->name);
    // An output that names a card but no PCM is looked up as PCM 0 of that card.
    const int pcm = sink->alsaDevice.value_or(0);
    // The server speaks of cards and PCMs, while intents and the device list use device IDs, so
    // the pair has to be translated before it can be compared.
    const auto device = system.alsaCardDevice(*sink->alsaCard, pcm);
    if (!device) {
        return fallBack("card-not-listed output=" + sink->name + " card=" + std::to_string(*sink->alsaCard) +
                        " pcm=" + std::to_string(pcm));
    }
    runtimeLog("directOutput", "state=follow-system source=soundServer output=" + sink->name + " card=" +
                                   std::to_string(*sink->alsaCard) + " pcm=" + std::to_string(pcm) +
                                   " device=" + std::to_string(*device));
    return device;
}

std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system,
                                                               const Settings& settings, SoundServer* soundServer) {
    const auto intent = NadrelRouteIntent::load(settings);
    const auto devices = outputDevices(system);
    return resolveOutputRoute(intent, devices, systemDefaultOutputDevice(system, soundServer).value_or(0));
}

std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system) {
    return resolveCurrentOutputRoute(system, defaultSettings());
}

}  // namespace nadrel
