/*
 * Answers the program's build-time texts, each through one lookup that prefers a replacement set
 * over the compiled-in macro. ScopedBundleValues publishes its own copy through a single atomic
 * pointer and clears that pointer when destroyed. builtValues() ignores the replacement.
 */
#include "Platform/Bundle/BundleInfo.hpp"

#include "NadrelBuildSettings.inc"

#include <atomic>
#include <cassert>

namespace nadrel::bundle {

namespace {

std::atomic<const BundleValues*> replacement{nullptr};

// The view is no copy: with a replacement set it points into that set's string, so it dangles once
// the ScopedBundleValues is gone.
std::string_view value(std::string BundleValues::*member, std::string_view built) noexcept {
    if (const auto* values = replacement.load()) return values->*member;
    return built;
}

}  // namespace

std::string_view shortVersionString() noexcept {
    return value(&BundleValues::shortVersion, NADREL_BUILD_SHORT_VERSION);
}
std::string_view updateFeedURL() noexcept { return value(&BundleValues::updateFeedURL, NADREL_BUILD_UPDATE_FEED_URL); }
std::string_view updatePublicEDKey() noexcept {
    return value(&BundleValues::updatePublicEDKey, NADREL_BUILD_UPDATE_PUBLIC_ED_KEY);
}
std::string_view productWebsiteURL() noexcept {
    return value(&BundleValues::productWebsiteURL, NADREL_BUILD_PRODUCT_WEBSITE_URL);
}
std::string_view supportEmailAddress() noexcept {
    return value(&BundleValues::supportEmailAddress, NADREL_BUILD_SUPPORT_EMAIL);
}
std::string_view lastFMAPIKey() noexcept { return value(&BundleValues::lastFMAPIKey, NADREL_BUILD_LASTFM_API_KEY); }
std::string_view lastFMSharedSecret() noexcept {
    return value(&BundleValues::lastFMSharedSecret, NADREL_BUILD_LASTFM_SHARED_SECRET);
}

BundleValues builtValues() {
    // Filled by position, so the order must match the fields of BundleValues; all are strings, and
    // a swap would still compile.
    return BundleValues{NADREL_BUILD_SHORT_VERSION,        NADREL_BUILD_UPDATE_FEED_URL,
                        NADREL_BUILD_UPDATE_PUBLIC_ED_KEY, NADREL_BUILD_PRODUCT_WEBSITE_URL,
                        NADREL_BUILD_SUPPORT_EMAIL,        NADREL_BUILD_LASTFM_API_KEY,
                        NADREL_BUILD_LASTFM_SHARED_SECRET};
}

ScopedBundleValues::ScopedBundleValues(BundleValues values) : values_(std::move(values)) {
    [[maybe_unused]] const BundleValues* previous = replacement.exchange(&values_);
    assert(previous == nullptr && "one ScopedBundleValues at a time");
}

// Stores null, not the earlier pointer, which is why scopes cannot be nested.
ScopedBundleValues::~ScopedBundleValues() { replacement.store(nullptr); }

}  // namespace nadrel::bundle
