#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace nadrel {

/// Failures of the Last.fm integration that are not transport or format
/// failures (those are http::HttpError and json::DecodingError).
class LastFMError final : public Error {
public:
    enum class Case {
        service,             // the service answered with an error object
        notConfigured,       // no API key or shared secret in the settings
        attemptInProgress,   // a second linking attempt while one runs
        browserUnavailable,  // the authorisation page could not be opened
    };

    static constexpr const char* kDomain = "NadrelLastFM";
    static constexpr const char* kDefaultMessage = "Last.fm error";

    /// The service's error number and its "message" (the default text when
    /// the reply has none).
    static LastFMError service(std::int64_t code, std::string message) {
        return LastFMError(Case::service, message.empty() ? std::string(kDefaultMessage) : std::move(message), code);
    }
    static LastFMError notConfigured() {
        return LastFMError(Case::notConfigured, "Last.fm isn\u2019t configured in this build.", 0);
    }
    static LastFMError attemptInProgress() {
        return LastFMError(Case::attemptInProgress, "A Last.fm connection is already in progress.", 0);
    }
    static LastFMError browserUnavailable() {
        return LastFMError(Case::browserUnavailable, "The Last.fm authorization page could not be opened.", 0);
    }

    Case errorCase() const noexcept { return case_; }
    /// service: the error number of the reply.
    std::int64_t code() const noexcept { return code_; }

private:
    LastFMError(Case errorCase, std::string description, std::int64_t code)
        : Error(std::move(description)), case_(errorCase), code_(code) {}

    Case case_;
    std::int64_t code_;
};

}  // namespace nadrel
