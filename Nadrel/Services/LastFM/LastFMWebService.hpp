#pragma once

#include "Nadrel/Services/LastFM/LastFMConfiguration.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace nadrel {

class Settings;

/// A Last.fm session obtained by linking.
struct LastFMSession {
    std::string key;
    std::string name;
    bool operator==(const LastFMSession&) const = default;
};

/// The one way to the Last.fm web service: a signed HTML-form POST.
/// Stateless (no retry, no queue); blocking, so callers run it on a worker;
/// callable from any thread. Nothing here is logged: the body carries the
/// API key, the signature and the session key.
class LastFMWebService {
public:
    using Parameters = std::map<std::string, std::string>;

    static constexpr double kTimeoutSeconds = 60;

    /// `settings` gives the endpoint and the credentials at every call; it
    /// must outlive the service.
    LastFMWebService(std::shared_ptr<http::HttpSession> session, const Settings& settings);

    /// Adds "api_key" and "format" = "json" (replacing the caller's), signs,
    /// posts and reads the reply's top-level object. Throws
    /// LastFMError::notConfigured without credentials (nothing is sent),
    /// http::HttpError for a transport failure or as badServerResponse for a
    /// status outside 200-299 (the body unread), json::DecodingError for a
    /// body that is not JSON, http::HttpError cannotParseResponse for JSON
    /// that is not an object, LastFMError::service for an object with an
    /// integer "error", CancellationError.
    json::Json signedPost(Parameters parameters, std::stop_token stop = {}) const;

    /// "auth.gettoken": the non-empty text "token". Throws as signedPost,
    /// or http::HttpError cannotParseResponse without one.
    std::string requestToken(std::stop_token stop = {}) const;
    /// "auth.getsession": "session" with text "key" and "name" (empty texts
    /// accepted). Throws as signedPost, or cannotParseResponse.
    LastFMSession fetchSession(const std::string& token, std::stop_token stop = {}) const;

    LastFMConfiguration configuration() const;

    /// MD5 of every pair but "format", sorted by name, name and raw value
    /// run together, then the secret; 32 lower-case hexadecimal digits.
    static std::string signature(const Parameters& parameters, const std::string& sharedSecret);
    /// The pairs sorted by name as "name=value" joined by "&", each
    /// percent-encoded except A-Z a-z 0-9 - . _ ~ (a space is %20).
    static std::string formBody(const Parameters& parameters);

private:
    std::shared_ptr<http::HttpSession> session_;
    const Settings& settings_;
};

}  // namespace nadrel
