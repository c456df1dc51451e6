#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// The server sent its blank placeholder picture instead of a cover. The
/// cache adopts it as its nested `PlaceholderError`.
class ArtworkPlaceholderError final : public Error {
public:
    enum class Case { noCover };

    static ArtworkPlaceholderError noCover() {
        return ArtworkPlaceholderError(Case::noCover, "The server has no cover for this image.");
    }

    Case errorCase() const noexcept { return case_; }

private:
    ArtworkPlaceholderError(Case errorCase, std::string description)
        : Error(std::move(description)), case_(errorCase) {}

    Case case_;
};

}  // namespace nadrel
