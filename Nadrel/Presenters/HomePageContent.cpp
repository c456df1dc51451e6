/*
 * Assembles the home page's sections from one presentation. The played, today and pick lists are
 * copied from the snapshot's prepared home data, while recently added and favourites are worked
 * out here from the full album list.
 */
#include "Nadrel/Presenters/HomePageContent.hpp"

#include "Nadrel/Library/LibraryHomeBuilder.hpp"
#include "Nadrel/Presenters/LibraryRecency.hpp"

namespace nadrel {

std::vector<Album> favoriteAlbums(const std::vector<Album>& albums, const std::set<std::string>& favoriteAlbumIDs) {
    std::vector<Album> favorites;
    if (favoriteAlbumIDs.empty()) return favorites;
    // Walking the albums rather than the id set is what preserves their order: albums C, A, B with
    // favourites A, C give C, A.
    for (const auto& album : albums)
        if (favoriteAlbumIDs.contains(album.id)) favorites.push_back(album);
    return favorites;
}

HomePageContent HomePageContent::make(const LibraryPresentationSnapshot& presentation,
                                      const std::set<std::string>& favoriteAlbumIDs, Date recentlyAddedCutoff) {
    HomePageContent content;
    content.albumCount = presentation.albums().size();
    content.artistCount = presentation.artists().size();
    // The shelf length is applied after the newest-first sort, so a full rail drops the oldest of
    // the recent albums.
    content.recentlyAdded = recentlyAddedAlbums(presentation.albums(), recentlyAddedCutoff, kHomeShelfLength);
    const auto& home = presentation.home();
    content.recentlyPlayed = home.recentlyPlayed;
    content.todayAlbums = home.todayAlbums;
    content.favorites = favoriteAlbums(presentation.albums(), favoriteAlbumIDs);
    content.genrePicks = home.genrePicks;
    content.decadePicks = home.decadePicks;
    content.culturePicks = home.culturePicks;
    return content;
}

}  // namespace nadrel
