#include "Platform/Bundle/BundleInfo.hpp"

#include "NadrelBuildSettings.inc"

namespace nadrel::bundle {

std::string_view shortVersionString() noexcept { return NADREL_BUILD_SHORT_VERSION; }
std::string_view updateFeedURL() noexcept { return NADREL_BUILD_UPDATE_FEED_URL; }
std::string_view updatePublicEDKey() noexcept { return NADREL_BUILD_UPDATE_PUBLIC_ED_KEY; }
std::string_view productWebsiteURL() noexcept { return NADREL_BUILD_PRODUCT_WEBSITE_URL; }
std::string_view supportEmailAddress() noexcept { return NADREL_BUILD_SUPPORT_EMAIL; }

}  // namespace nadrel::bundle
