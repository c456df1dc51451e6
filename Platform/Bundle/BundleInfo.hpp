#pragma once

#include <string_view>

namespace nadrel::bundle {

/// The program's information values, fixed when it is built (the CMake
/// cache variables NADREL_UPDATE_FEED_URL, NADREL_UPDATE_PUBLIC_ED_KEY,
/// NADREL_PRODUCT_WEBSITE_URL and NADREL_SUPPORT_EMAIL, and the project
/// version). Empty when the build left one unset.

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

}  // namespace nadrel::bundle
