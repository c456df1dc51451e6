#pragma once

#include "Nadrel/Library/LibraryTab.hpp"

#include <string_view>

namespace nadrel {

/// What the window's page area shows.
enum class ShellPage { home, albums, artists, genres, favorites, searchResults };

/// The page for the search text and the selected tab: the search results
/// while the text holds at least one character (it is not trimmed, so a
/// single space counts), else the tab's page.
ShellPage routePage(std::string_view searchText, LibraryTab selectedTab) noexcept;

/// The page's view type, also the name of the QML file that draws it.
std::string_view pageViewName(ShellPage page) noexcept;

}  // namespace nadrel
