#pragma once

#include <string_view>

namespace nadrel::bundle {

/// The program's information values, fixed when it is built (the CMake
/// cache variables NADREL_UPDATE_FEED_URL and NADREL_UPDATE_PUBLIC_ED_KEY,
/// and the project version). Empty when the build left one unset.

/// The short version text ("CFBundleShortVersionString"), e.g. "0.1.0".
std::string_view shortVersionString() noexcept;
/// The update feed's address ("SUFeedURL"), as configured (not trimmed).
std::string_view updateFeedURL() noexcept;
/// The Ed25519 public key of the update feed, base64 ("SUPublicEDKey").
std::string_view updatePublicEDKey() noexcept;

}  // namespace nadrel::bundle
