#pragma once

#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <string>
#include <string_view>

namespace nadrel {

/// The album-cover size setting ("large" or "small") and its toggle. Any
/// stored text other than "small" counts as large.
struct AlbumThumbnailSize {
    static constexpr const char* kSettingKey = "nadrel.album-thumbnail-size.v1";
    static constexpr const char* kLarge = "large";
    static constexpr const char* kSmall = "small";

    static bool isSmall(std::string_view selection) noexcept { return selection == kSmall; }
    /// "square.grid.2x2" while small, else "square.grid.3x3".
    static std::string_view symbol(std::string_view selection) noexcept;
    /// "Use large covers" while small, else "Use small covers".
    static std::string_view helpText(std::string_view selection, NadrelLanguage language);
    /// "large" from "small", "small" from anything else.
    static std::string toggled(std::string_view selection);
};

}  // namespace nadrel
