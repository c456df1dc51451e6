#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace nadrel {

/// The desktop sound server could not list or change the output devices.
/// `detail` is the sound server library's own text, never shown alone.
class SoundServerError final : public Error {
public:
    enum class Case { unreachable, timedOut, noSuchDevice, refused };

    SoundServerError(Case errorCase, const std::string& detail)
        : Error(describe(errorCase, detail)), case_(errorCase) {}

    Case errorCase() const noexcept { return case_; }

private:
    static std::string describe(Case errorCase, const std::string& detail) {
        std::string head;
        switch (errorCase) {
            case Case::unreachable: head = "No sound server is reachable"; break;
            case Case::timedOut: head = "The sound server did not answer in time"; break;
            case Case::noSuchDevice: head = "The sound server has no such output device"; break;
            case Case::refused: head = "The sound server refused the request"; break;
        }
        return detail.empty() ? head + "." : head + " (" + detail + ").";
    }

    Case case_;
};

}  // namespace nadrel
