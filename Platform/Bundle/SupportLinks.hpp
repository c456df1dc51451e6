#pragma once

#include <string_view>

namespace nadrel::bundle {

/// The support links of the About section, fixed when the program is built
/// (the CMake cache variables NADREL_PRODUCT_WEBSITE_URL and
/// NADREL_SUPPORT_EMAIL). Empty when the build left one unset.

/// The product web page.
std::string_view productWebsiteURL() noexcept;
/// The support e-mail address (a bare address, no "mailto:").
std::string_view supportEmailAddress() noexcept;

}  // namespace nadrel::bundle
