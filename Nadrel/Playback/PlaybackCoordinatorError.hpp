#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace nadrel {

/// The playback coordinator's failure: no delivery of the track (offline
/// file, original stream or server transcode) can be played. The coordinator
/// adopts it as its nested `PlaybackError`.
class PlaybackCoordinatorError final : public Error {
public:
    enum class Case { unsupportedDelivery };

    /// `reason` may be empty; it is shown in brackets when it is not.
    static PlaybackCoordinatorError unsupportedDelivery(std::string reason) {
        std::string description = "Navidrome cannot provide a playable delivery";
        description += reason.empty() ? "." : " (" + reason + ").";
        return PlaybackCoordinatorError(Case::unsupportedDelivery, std::move(reason), std::move(description));
    }

    Case errorCase() const noexcept { return case_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    PlaybackCoordinatorError(Case errorCase, std::string reason, std::string description)
        : Error(std::move(description)), case_(errorCase), reason_(std::move(reason)) {}

    Case case_;
    std::string reason_;
};

}  // namespace nadrel
