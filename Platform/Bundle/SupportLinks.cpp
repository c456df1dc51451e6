/*
 * Hands out two build-time macros as views, with no run-time replacement or other state.
 */
#include "Platform/Bundle/SupportLinks.hpp"

#include "NadrelSupportLinks.inc"

namespace nadrel::bundle {

std::string_view productWebsiteURL() noexcept { return NADREL_BUILD_PRODUCT_WEBSITE_URL; }
std::string_view supportEmailAddress() noexcept { return NADREL_BUILD_SUPPORT_EMAIL; }

}  // namespace nadrel::bundle
