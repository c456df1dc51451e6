#include "Platform/Bundle/BundleInfo.hpp"

#include "NadrelBuildSettings.inc"

namespace nadrel::bundle {

std::string_view shortVersionString() noexcept { return NADREL_BUILD_SHORT_VERSION; }
std::string_view updateFeedURL() noexcept { return NADREL_BUILD_UPDATE_FEED_URL; }
std::string_view updatePublicEDKey() noexcept { return NADREL_BUILD_UPDATE_PUBLIC_ED_KEY; }

}  // namespace nadrel::bundle
