/*
 * Derives the toggle's symbol, tooltip and next value from the one isSmall test, so unknown stored
 * text acts as large in all three.
 */
#include "Nadrel/Presenters/AlbumThumbnailSize.hpp"

namespace nadrel {

std::string_view AlbumThumbnailSize::symbol(std::string_view selection) noexcept {
    return isSmall(selection) ? "square.grid.2x2" : "square.grid.3x3";
}

// The tooltip names the size to switch to, not the current one.
std::string_view AlbumThumbnailSize::helpText(std::string_view selection, NadrelLanguage language) {
    return language.text(isSmall(selection) ? NadrelText::toggleLargeCovers : NadrelText::toggleSmallCovers);
}

std::string AlbumThumbnailSize::toggled(std::string_view selection) {
    return isSmall(selection) ? kLarge : kSmall;
}

}  // namespace nadrel
