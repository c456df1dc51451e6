#include "Nadrel/DirectOutput/OutputRouteResolution.hpp"

#include "Nadrel/DirectOutput/AudioOutputReaders.hpp"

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
    if (!defaultUsable) return std::nullopt;
    return OutputRouteResolution{*systemDefaultDeviceID, OutputRouteSource::intentUnmet, intent.id()};
}

std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system,
                                                               const Settings& settings) {
    const auto intent = NadrelRouteIntent::load(settings);
    const auto devices = outputDevices(system);
    return resolveOutputRoute(intent, devices, system.defaultOutputDevice().value_or(0));
}

std::optional<OutputRouteResolution> resolveCurrentOutputRoute(audio::OutputDeviceSystem& system) {
    return resolveCurrentOutputRoute(system, defaultSettings());
}

}  // namespace nadrel
