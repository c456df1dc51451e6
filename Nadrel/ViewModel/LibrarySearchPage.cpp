#include "Nadrel/ViewModel/LibrarySearchPage.hpp"

#include "Nadrel/Library/LibraryDatabase.hpp"

namespace nadrel {

LibrarySearchPage LibrarySearchPage::read(LibraryDatabase& database, const std::string& query,
                                          const std::string& serverID, std::int64_t offset, bool withArtists) {
    LibrarySearchPage page;
    if (query.empty()) return page;
    page.albums = database.albums(query, serverID, kPageSize + 1, offset);
    if (static_cast<std::int64_t>(page.albums.size()) > kPageSize) {
        page.hasMoreAlbums = true;
        page.albums.resize(static_cast<std::size_t>(kPageSize));
    }
    if (withArtists) page.artists = database.artists(query, serverID);
    return page;
}

}  // namespace nadrel
