#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nadrel {

class LibraryDatabase;

/// One page of the library search as read from the index: up to a page of
/// albums from an offset, whether more follow, and (on the first page only)
/// the matching artists.
struct LibrarySearchPage {
    /// Albums per page, for the first page and every further one.
    static constexpr std::int64_t kPageSize = 60;

    std::vector<Album> albums;
    std::vector<Artist> artists;
    bool hasMoreAlbums = false;

    /// Reads one row more than a page so that a further page is known
    /// without counting, and the artists only when `withArtists` (artists
    /// are read once per search, not per page). An empty query gives an
    /// empty page without reading. Throws the database's errors.
    static LibrarySearchPage read(LibraryDatabase& database, const std::string& query, const std::string& serverID,
                                  std::int64_t offset, bool withArtists);
};

}  // namespace nadrel
