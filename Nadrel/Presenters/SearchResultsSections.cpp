/*
 * Derives the visible parts of the search page from two result counts and a paging flag, and
 * builds the title for an empty result.
 */
#include "Nadrel/Presenters/SearchResultsSections.hpp"

namespace nadrel {

SearchResultsSections SearchResultsSections::forResults(std::size_t albumCount, std::size_t artistCount,
                                                        bool hasMoreAlbums) noexcept {
    SearchResultsSections sections;
    sections.showsNoResults = albumCount == 0 && artistCount == 0;
    sections.showsArtists = artistCount > 0;
    sections.showsAlbums = albumCount > 0;
    // The flag alone is not enough: with no albums and three artists, only the artists part is
    // shown.
    sections.showsNextPageRow = albumCount > 0 && hasMoreAlbums;
    return sections;
}

std::string SearchResultsSections::noResultsTitle(std::string_view searchText) {
    return "No Results for \u201C" + std::string(searchText) + "\u201D";
}

}  // namespace nadrel
