#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace sorvan {

/// Why a PCM-to-DSD remodulation was refused. No output is produced and a
/// streaming state is left unchanged.
class SVCorePCMToDSDRemodulatorError final : public nadrel::Error {
public:
    enum class Case { nonIntegralOversampling, channelLengthMismatch, noChannels };

    static SVCorePCMToDSDRemodulatorError nonIntegralOversampling(std::int64_t inputSampleRate,
                                                                  std::int64_t outputDSDSampleRate) {
        return {Case::nonIntegralOversampling, inputSampleRate, outputDSDSampleRate,
                "PCM -> DSD remodulation requires an integral oversampling ratio. input=" +
                    std::to_string(inputSampleRate) + " output=" + std::to_string(outputDSDSampleRate)};
    }
    static SVCorePCMToDSDRemodulatorError channelLengthMismatch(std::int64_t expected, std::int64_t actual) {
        return {
            Case::channelLengthMismatch, expected, actual,
            "PCM channel length mismatch. expected=" + std::to_string(expected) + " actual=" + std::to_string(actual)};
    }
    static SVCorePCMToDSDRemodulatorError noChannels() {
        return {Case::noChannels, 0, 0, "PCM -> DSD remodulation requires at least one channel."};
    }

    Case kind() const noexcept { return kind_; }
    /// The input rate, or the expected length; 0 for noChannels.
    std::int64_t first() const noexcept { return first_; }
    /// The output rate, or the actual length; 0 for noChannels.
    std::int64_t second() const noexcept { return second_; }

private:
    SVCorePCMToDSDRemodulatorError(Case kind, std::int64_t first, std::int64_t second, std::string text)
        : Error(std::move(text)), kind_(kind), first_(first), second_(second) {}

    Case kind_;
    std::int64_t first_;
    std::int64_t second_;
};

}  // namespace sorvan
