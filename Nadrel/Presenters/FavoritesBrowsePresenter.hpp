#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nadrel {

/// What the favourites page shows: the snapshot's albums and artists whose
/// identifiers are favourites, each in snapshot order. A favourite that the
/// snapshot no longer holds is counted nowhere and shown nowhere. Pure.
struct FavoritesBrowsePresenter {
    struct Content {
        std::vector<Album> albums;
        std::vector<Artist> artists;

        /// Neither list has an entry: the page shows its empty message.
        bool isEmpty() const { return albums.empty() && artists.empty(); }
    };

    static Content content(const std::optional<LibraryPresentationSnapshot>& snapshot,
                           const std::set<std::string>& favoriteAlbumIDs,
                           const std::set<std::string>& favoriteArtistIDs);
};

}  // namespace nadrel
