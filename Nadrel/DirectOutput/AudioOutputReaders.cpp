#include "Nadrel/DirectOutput/AudioOutputReaders.hpp"

#include "Platform/Text/Collation.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

std::optional<double> nominalSampleRate(audio::OutputDeviceSystem& system, std::uint32_t deviceID) {
    const auto rate = system.nominalSampleRate(deviceID);
    if (!rate || !(*rate > 0)) return std::nullopt;
    return rate;
}

std::vector<double> availableNominalSampleRates(audio::OutputDeviceSystem& system, std::uint32_t deviceID) {
    const auto ranges = system.availableSampleRateRanges(deviceID);
    std::vector<double> rates;
    if (!ranges) return rates;
    for (const auto& range : *ranges) {
        // A range narrower than 1 Hz is one discrete rate; wider ranges are
        // continuous and say nothing about exact rates. An inverted range
        // (maximum below minimum) or one that is not a positive finite
        // interval is garbage from the driver, never a rate to switch to.
        const bool wellFormed = std::isfinite(range.minimum) && std::isfinite(range.maximum) && range.minimum > 0 &&
                                range.maximum >= range.minimum;
        if (wellFormed && range.maximum - range.minimum < 1) rates.push_back(range.minimum);
    }
    std::sort(rates.begin(), rates.end());
    return rates;
}

std::optional<std::string> outputDeviceName(audio::OutputDeviceSystem& system, std::uint32_t deviceID) {
    auto name = system.name(deviceID);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

bool isHoggedByAnotherProcess(audio::OutputDeviceSystem& system, std::uint32_t deviceID) {
    const auto owner = system.hogModeOwner(deviceID);
    if (!owner || *owner <= 0) return false;
    return *owner != system.processId();
}

std::optional<AudioOutputFacts> outputFacts(audio::OutputDeviceSystem& system, std::uint32_t deviceID) {
    if (deviceID == audio::kNoDevice) return std::nullopt;
    AudioOutputFacts facts;
    facts.deviceID = deviceID;
    if (const auto format = system.outputStreamFormat(deviceID)) {
        facts.outputFormatID = format->formatId;
        facts.outputBitsPerChannel = format->bitsPerChannel;
        facts.outputChannels = format->channelsPerFrame;
    }
    facts.name = outputDeviceName(system, deviceID).value_or("Unknown Output");
    facts.sampleRate = nominalSampleRate(system, deviceID).value_or(0);
    facts.supportsHogMode = system.hasHogMode(deviceID);
    facts.isHoggedByAnotherProcess = isHoggedByAnotherProcess(system, deviceID);
    return facts;
}

std::optional<AudioOutputFacts> systemDefaultOutputFacts(audio::OutputDeviceSystem& system) {
    const auto device = system.defaultOutputDevice();
    if (!device || *device == audio::kNoDevice) return std::nullopt;
    return outputFacts(system, *device);
}

std::vector<AudioOutputDevice> outputDevices(audio::OutputDeviceSystem& system) {
    std::vector<AudioOutputDevice> devices;
    const auto ids = system.devices();
    if (!ids) return devices;
    const auto defaultDevice = system.defaultOutputDevice().value_or(audio::kNoDevice);
    for (const auto id : *ids) {
        const auto streams = system.outputStreamCount(id);
        if (!streams || *streams == 0) continue;
        AudioOutputDevice device;
        device.id = id;
        device.name = outputDeviceName(system, id).value_or("Output " + std::to_string(id));
        device.transport = system.transportType(id).value_or(0);
        device.nominalSampleRate = nominalSampleRate(system, id).value_or(0);
        device.isHoggedByAnotherProcess = isHoggedByAnotherProcess(system, id);
        device.isSystemDefault = id != audio::kNoDevice && id == defaultDevice;
        devices.push_back(std::move(device));
    }
    std::stable_sort(devices.begin(), devices.end(), [](const AudioOutputDevice& a, const AudioOutputDevice& b) {
        if (a.isSystemDefault != b.isSystemDefault) return a.isSystemDefault;
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
    return devices;
}

}  // namespace nadrel
