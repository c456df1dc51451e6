#pragma once

#include <string>

namespace nadrel {

class Settings;

/// Where the Last.fm web service and its authorisation page are, and the
/// application's credentials there. The credentials are settings of the
/// build (bundle::lastFMAPIKey and bundle::lastFMSharedSecret, empty unless
/// the distributor configured them); the settings keys below override them
/// at run time when they hold a non-empty text, and the addresses can be
/// pointed at a stand-in the same way. None of them is ever written to a
/// log.
struct LastFMConfiguration {
    static constexpr const char* kAPIKeyKey = "nadrel.lastfm.apiKey";
    static constexpr const char* kSharedSecretKey = "nadrel.lastfm.sharedSecret";
    static constexpr const char* kEndpointKey = "nadrel.lastfm.endpointURL";
    static constexpr const char* kAuthorizationPageKey = "nadrel.lastfm.authorizationURL";

    static constexpr const char* kDefaultEndpoint = "https://ws.audioscrobbler.com/2.0/";
    static constexpr const char* kDefaultAuthorizationPage = "https://www.last.fm/api/auth/";

    std::string apiKey;
    std::string sharedSecret;
    std::string endpointURL = kDefaultEndpoint;
    std::string authorizationPageURL = kDefaultAuthorizationPage;

    /// Read at the moment of each call, so a changed setting applies to the
    /// next request. Absent, empty or non-text values give the build's
    /// credentials and the default addresses.
    static LastFMConfiguration fromSettings(const Settings& settings);

    /// Both credentials are present.
    bool hasCredentials() const noexcept { return !apiKey.empty() && !sharedSecret.empty(); }
};

}  // namespace nadrel
