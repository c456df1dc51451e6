/*
 * Filters a library snapshot down to favourite albums and artists, using the same album filter as
 * the home page.
 */
#include "Nadrel/Presenters/FavoritesBrowsePresenter.hpp"

#include "Nadrel/Presenters/HomePageContent.hpp"

namespace nadrel {

FavoritesBrowsePresenter::Content FavoritesBrowsePresenter::content(
    const std::optional<LibraryPresentationSnapshot>& snapshot, const std::set<std::string>& favoriteAlbumIDs,
    const std::set<std::string>& favoriteArtistIDs) {
    Content content;
    if (!snapshot) return content;
    content.albums = favoriteAlbums(snapshot->albums(), favoriteAlbumIDs);
    // Without favourite artists the scan over the snapshot's artists is skipped, just as
    // favoriteAlbums returns early for albums.
    if (!favoriteArtistIDs.empty()) {
        for (const auto& artist : snapshot->artists())
            if (favoriteArtistIDs.contains(artist.id)) content.artists.push_back(artist);
    }
    return content;
}

}  // namespace nadrel
