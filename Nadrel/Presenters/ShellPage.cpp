/*
 * Picks the page from the search text and the selected tab, and names the view that draws it.
 * Search text wins without changing the tab, so clearing it leads back to that tab's page.
 */
#include "Nadrel/Presenters/ShellPage.hpp"

namespace nadrel {

ShellPage routePage(std::string_view searchText, LibraryTab selectedTab) noexcept {
    if (!searchText.empty()) return ShellPage::searchResults;
    switch (selectedTab) {
        case LibraryTab::home: return ShellPage::home;
        case LibraryTab::albums: return ShellPage::albums;
        case LibraryTab::artists: return ShellPage::artists;
        case LibraryTab::genres: return ShellPage::genres;
        case LibraryTab::favorites: return ShellPage::favorites;
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new tab is left unhandled.
    return ShellPage::home;
}

std::string_view pageViewName(ShellPage page) noexcept {
    switch (page) {
        case ShellPage::home: return "HomePage";
        case ShellPage::albums: return "AlbumsPage";
        case ShellPage::artists: return "ArtistsPage";
        case ShellPage::genres: return "GenresPage";
        case ShellPage::favorites: return "FavoritesPage";
        case ShellPage::searchResults: return "SearchResultsPage";
    }
    return "HomePage";
}

}  // namespace nadrel
