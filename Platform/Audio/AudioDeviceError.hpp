#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace nadrel::audio {

/// An output device or stream could not be opened or configured. `code` is
/// the platform's code (a negative errno for ALSA), 0 when there is none.
class AudioDeviceError final : public Error {
public:
    /// streamFailed: a running stream failed for good (the device went
    /// away); bufferRefused: the player would not take more audio.
    enum class Case { notClaimed, openFailed, formatRefused, streamFailed, bufferRefused };

    AudioDeviceError(Case errorCase, std::string what, std::int32_t code)
        : Error(describe(errorCase, what, code)), case_(errorCase), code_(code) {}

    Case errorCase() const noexcept { return case_; }
    std::int32_t code() const noexcept { return code_; }

private:
    static std::string describe(Case errorCase, const std::string& what, std::int32_t code) {
        std::string head;
        switch (errorCase) {
            case Case::notClaimed: head = "The output device is not claimed by this process"; break;
            case Case::openFailed: head = "The output device could not be opened"; break;
            case Case::formatRefused: head = "The output device refused the stream format"; break;
            case Case::streamFailed: head = "The output device stopped playing"; break;
            case Case::bufferRefused: head = "The output device would not take more audio"; break;
        }
        return head + " (" + what + ", code " + std::to_string(code) + ").";
    }

    Case case_;
    std::int32_t code_;
};

}  // namespace nadrel::audio
