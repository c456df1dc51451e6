#pragma once

#include <string>
#include <string_view>

namespace nadrel::bundle {

/// The program's information values, fixed when it is built (the CMake
/// cache variables NADREL_UPDATE_FEED_URL, NADREL_UPDATE_PUBLIC_ED_KEY,
/// NADREL_PRODUCT_WEBSITE_URL, NADREL_SUPPORT_EMAIL, NADREL_LASTFM_API_KEY
/// and NADREL_LASTFM_SHARED_SECRET, and the project version). Empty when
/// the build left one unset, which is the default for all of them: a build
/// points at no address and holds no credential unless its distributor
/// gave one.

/// The short version text ("CFBundleShortVersionString"), e.g. "0.1.0".
std::string_view shortVersionString() noexcept;
/// The update feed's address ("SUFeedURL"), as configured (not trimmed).
std::string_view updateFeedURL() noexcept;
/// The Ed25519 public key of the update feed, base64 ("SUPublicEDKey").
std::string_view updatePublicEDKey() noexcept;
/// The product web page the About section links to.
std::string_view productWebsiteURL() noexcept;
/// The support e-mail address (a bare address, no "mailto:").
std::string_view supportEmailAddress() noexcept;
/// The application's Last.fm API key (32 lower-case hexadecimal digits).
std::string_view lastFMAPIKey() noexcept;
/// The application's Last.fm shared secret. Never written to a log.
std::string_view lastFMSharedSecret() noexcept;

/// Every value at once.
struct BundleValues {
    std::string shortVersion;
    std::string updateFeedURL;
    std::string updatePublicEDKey;
    std::string productWebsiteURL;
    std::string supportEmailAddress;
    std::string lastFMAPIKey;
    std::string lastFMSharedSecret;
};

/// The values compiled into this build.
BundleValues builtValues();

/// For tests: while it lives, the functions above answer with `values`, as
/// if the build had been configured with them. One at a time; make it
/// before the code under test reads a value and let that code finish
/// before it ends (the texts handed out belong to it).
class ScopedBundleValues {
public:
    explicit ScopedBundleValues(BundleValues values);
    ~ScopedBundleValues();
    ScopedBundleValues(const ScopedBundleValues&) = delete;
    ScopedBundleValues& operator=(const ScopedBundleValues&) = delete;

private:
    BundleValues values_;
};

}  // namespace nadrel::bundle
