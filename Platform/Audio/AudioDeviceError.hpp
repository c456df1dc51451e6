#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace nadrel::audio {

/// An output device or stream could not be opened or configured. `code` is
/// the platform's code (a negative errno for ALSA), 0 when there is none.
class AudioDeviceError final : public Error {
public:
    enum class Case { notClaimed, openFailed, formatRefused };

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
        }
        return head + " (" + what + ", code " + std::to_string(code) + ").";
    }

    Case case_;
    std::int32_t code_;
};

}  // namespace nadrel::audio
