#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <string>
#include <vector>

namespace nadrel {

/// One shelf of albums under a tag; its identity is the tag's key.
struct LibraryHomeAlbumShelf {
    LibraryTag tag;
    std::vector<Album> albums;

    std::string id() const { return tag.id(); }
};

/// The content of the home page, each list in display order.
struct LibraryHome {
    std::vector<Album> recentlyAdded;
    std::vector<Album> recentlyPlayed;
    std::vector<Album> todayAlbums;
    std::vector<Artist> todayArtists;
    std::vector<LibraryTag> genres;
    std::vector<LibraryTag> decades;
    std::vector<LibraryTag> cultures;
    std::vector<LibraryHomeAlbumShelf> genrePicks;
    std::vector<LibraryHomeAlbumShelf> decadePicks;
    std::vector<LibraryHomeAlbumShelf> culturePicks;

    bool isEmpty() const {
        return recentlyAdded.empty() && recentlyPlayed.empty() && todayAlbums.empty() && todayArtists.empty() &&
               genres.empty() && decades.empty() && cultures.empty() && genrePicks.empty() &&
               decadePicks.empty() && culturePicks.empty();
    }
};

}  // namespace nadrel
