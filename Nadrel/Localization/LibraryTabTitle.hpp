#pragma once

#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <string_view>

namespace nadrel {

/// The tab's label in the language: the tab text whose number is the tab's
/// position (home, albums, artists, genres, favorites).
std::string_view localizedTitle(LibraryTab tab, NadrelLanguage language);

/// The tab's label in the shared localisation state's current language.
/// Main thread only; the top bar re-reads it when the state reports a change.
std::string_view localizedTitle(LibraryTab tab);

}  // namespace nadrel
