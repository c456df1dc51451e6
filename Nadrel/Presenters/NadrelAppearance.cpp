/*
 * Converts between the appearance setting's text and its enum values, and reduces the stored text
 * to a colour scheme.
 */
#include "Nadrel/Presenters/NadrelAppearance.hpp"

namespace nadrel {

std::string_view appearanceRawValue(NadrelAppearance appearance) noexcept {
    return appearance == NadrelAppearance::light ? "light" : "dark";
}

std::optional<NadrelAppearance> appearanceFromRawValue(std::string_view raw) noexcept {
    if (raw == "dark") return NadrelAppearance::dark;
    if (raw == "light") return NadrelAppearance::light;
    return std::nullopt;
}

ColorScheme colorSchemeForAppearanceSetting(const std::optional<std::string>& raw) noexcept {
    if (!raw) return ColorScheme::dark;
    // Unknown text yields an empty optional, which compares unequal to light and so falls through
    // to dark.
    return appearanceFromRawValue(*raw) == NadrelAppearance::light ? ColorScheme::light : ColorScheme::dark;
}

}  // namespace nadrel
