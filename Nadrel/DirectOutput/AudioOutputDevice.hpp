#pragma once

#include <cstdint>
#include <string>

namespace nadrel {

/// One entry of the output device list, identified by `id`.
struct AudioOutputDevice {
    std::uint32_t id = 0;
    std::string name;             ///< "Output <id>" when unreadable
    std::uint32_t transport = 0;  ///< transport-type code, 0 when unreadable
    double nominalSampleRate = 0;  ///< Hz, 0 when unreadable or not above 0
    bool isSystemDefault = false;
    bool isHoggedByAnotherProcess = false;

    bool operator==(const AudioOutputDevice&) const = default;
};

}  // namespace nadrel
