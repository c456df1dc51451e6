#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"

#include <string>
#include <vector>

namespace sorvan {

/// What one library search found, each list best first.
struct SVCoreLibrarySearchResultSet {
    /// The query as typed, trimmed of white space at both ends.
    std::string query;
    std::vector<SVCoreLibraryArtist> artists;
    std::vector<SVCoreLibraryAlbum> albums;
    std::vector<SVCoreLibraryTrack> tracks;

    SVCoreLibrarySearchResultSet() = default;
    explicit SVCoreLibrarySearchResultSet(std::string queryText) : query(std::move(queryText)) {}

    /// No entries of any kind; the query text does not count.
    bool isEmpty() const noexcept { return artists.empty() && albums.empty() && tracks.empty(); }
};

}  // namespace sorvan
