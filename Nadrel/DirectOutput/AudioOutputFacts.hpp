#pragma once

#include <cstdint>
#include <string>

namespace nadrel {

/// What Direct Output knows about one output device at one moment. Fields
/// that could not be read hold their fallback ("Unknown Output", 0).
struct AudioOutputFacts {
    std::uint32_t deviceID = 0;
    std::string name;
    double sampleRate = 0;  ///< nominal rate in Hz
    bool supportsHogMode = false;
    bool isHoggedByAnotherProcess = false;
    std::uint32_t outputFormatID = 0;
    std::uint32_t outputBitsPerChannel = 0;
    std::uint32_t outputChannels = 0;

    bool operator==(const AudioOutputFacts&) const = default;
};

}  // namespace nadrel
