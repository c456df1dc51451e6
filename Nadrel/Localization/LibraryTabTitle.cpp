/*
 * Maps each library tab to its text key and looks that up in a language, either the one given or
 * the shared state's current one.
 */
#include "Nadrel/Localization/LibraryTabTitle.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"

namespace nadrel {

std::string_view localizedTitle(LibraryTab tab, NadrelLanguage language) {
    // Without a default case, compilers can warn about an unhandled new tab.
    switch (tab) {
        case LibraryTab::home: return language.text(NadrelText::tabHome);
        case LibraryTab::albums: return language.text(NadrelText::tabAlbums);
        case LibraryTab::artists: return language.text(NadrelText::tabArtists);
        case LibraryTab::genres: return language.text(NadrelText::tabGenres);
        case LibraryTab::favorites: return language.text(NadrelText::tabFavorites);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string_view localizedTitle(LibraryTab tab) {
    return localizedTitle(tab, NadrelLocalizationState::shared().language());
}

}  // namespace nadrel
