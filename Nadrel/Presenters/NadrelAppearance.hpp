#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The window's colour scheme.
enum class ColorScheme { dark, light };

/// The two appearances the user can choose. The raw texts are the case names
/// and are stored under "nadrel.appearance.v1" by the settings sheet; the
/// application only reads them.
enum class NadrelAppearance { dark, light };

inline constexpr const char* kAppearanceSettingKey = "nadrel.appearance.v1";

/// "dark" or "light".
std::string_view appearanceRawValue(NadrelAppearance appearance) noexcept;
/// Exact, case-sensitive match of a raw text; none for anything else.
std::optional<NadrelAppearance> appearanceFromRawValue(std::string_view raw) noexcept;

/// The scheme for the stored setting: only the exact text "light" gives the
/// light scheme; absent, "dark", "Light", "" and any other text give dark.
ColorScheme colorSchemeForAppearanceSetting(const std::optional<std::string>& raw) noexcept;

}  // namespace nadrel
