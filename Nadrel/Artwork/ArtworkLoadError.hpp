#pragma once

#include "Platform/Errors/Error.hpp"

#include <optional>

namespace nadrel {

/// Why the repository could not deliver an image.
class ArtworkLoadError final : public Error {
public:
    enum class Case { badResponse, noTransport, retryDeferred, missing };

    /// Not a 2xx reply; the status is absent when the reply was not HTTP.
    static ArtworkLoadError badResponse(std::optional<int> status) {
        return ArtworkLoadError(Case::badResponse, status, "The server did not answer with an image.");
    }
    /// No server client was given for a load that needs the network.
    static ArtworkLoadError noTransport() {
        return ArtworkLoadError(Case::noTransport, std::nullopt, "There is no server connection for this image.");
    }
    /// The key's last load failed less than the back-off time ago.
    static ArtworkLoadError retryDeferred() {
        return ArtworkLoadError(Case::retryDeferred, std::nullopt, "The image failed recently and is not retried yet.");
    }
    /// The server has no cover for this image.
    static ArtworkLoadError missing() {
        return ArtworkLoadError(Case::missing, std::nullopt, "The server has no cover for this image.");
    }

    Case errorCase() const noexcept { return case_; }
    std::optional<int> status() const noexcept { return status_; }

    /// Same case and, for badResponse, both statuses absent or equal.
    bool operator==(const ArtworkLoadError& other) const noexcept {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    ArtworkLoadError(Case errorCase, std::optional<int> status, std::string description)
        : Error(std::move(description)), case_(errorCase), status_(status) {}

    Case case_;
    std::optional<int> status_;
};

}  // namespace nadrel
