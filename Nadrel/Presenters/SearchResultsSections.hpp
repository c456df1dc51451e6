#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nadrel {

/// Which parts the search results page shows for a result snapshot. Pure.
struct SearchResultsSections {
    /// Nothing found: the no-results view in place of everything else.
    bool showsNoResults = false;
    bool showsArtists = false;
    /// The "Albums" title and the grid.
    bool showsAlbums = false;
    /// The row that reads the next album page: only under a shown album grid.
    bool showsNextPageRow = false;

    bool operator==(const SearchResultsSections&) const = default;

    static SearchResultsSections forResults(std::size_t albumCount, std::size_t artistCount,
                                            bool hasMoreAlbums) noexcept;

    /// The no-results view's title, quoting the search text as typed.
    static std::string noResultsTitle(std::string_view searchText);
    static constexpr std::string_view kNoResultsMessage = "Check the spelling or try a new search.";
};

}  // namespace nadrel
