#pragma once

#include "Nadrel/DirectOutput/AudioOutputDevice.hpp"
#include "Nadrel/DirectOutput/AudioOutputFacts.hpp"
#include "Platform/Audio/OutputDeviceSystem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nadrel {

// Readers of output-device properties. Each is a plain function of a device
// (or of the system), keeps no state, never writes to a device and never
// throws: a property that cannot be read gives its fallback.

/// The nominal rate when readable and above 0.
std::optional<double> nominalSampleRate(audio::OutputDeviceSystem& system, std::uint32_t deviceID);

/// The discrete available rates, ascending: ranges narrower than 1 Hz give
/// their minimum, wider (continuous) ranges are dropped; empty when unreadable.
std::vector<double> availableNominalSampleRates(audio::OutputDeviceSystem& system, std::uint32_t deviceID);

/// The name, none when unreadable or empty.
std::optional<std::string> outputDeviceName(audio::OutputDeviceSystem& system, std::uint32_t deviceID);

/// True when another process holds the device exclusively: the owner reads
/// as a process ID above 0 that is not this process's.
bool isHoggedByAnotherProcess(audio::OutputDeviceSystem& system, std::uint32_t deviceID);

/// The facts of one device; none for device 0.
std::optional<AudioOutputFacts> outputFacts(audio::OutputDeviceSystem& system, std::uint32_t deviceID);

/// The facts of the default output device; none when there is none.
std::optional<AudioOutputFacts> systemDefaultOutputFacts(audio::OutputDeviceSystem& system);

/// The devices that have output streams, the default first, the others by
/// name in the localized standard order; empty when the list is unreadable.
std::vector<AudioOutputDevice> outputDevices(audio::OutputDeviceSystem& system);

}  // namespace nadrel
