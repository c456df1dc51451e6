#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Platform/Time/Date.hpp"

#include <set>
#include <string>
#include <vector>

namespace nadrel {

/// What the home page shows of a presentation, section by section in the
/// page's order. A section with an empty list is left out where the page
/// leaves it out (recently added, the three tag groups); the rails of
/// recently played, today's albums and favourites always show, with their
/// empty message or an empty row. Pure.
struct HomePageContent {
    std::size_t albumCount = 0;
    std::size_t artistCount = 0;
    /// The newest recently added albums, at most the rail's limit.
    std::vector<Album> recentlyAdded;
    std::vector<Album> recentlyPlayed;
    std::vector<Album> todayAlbums;
    std::vector<Album> favorites;
    std::vector<LibraryHomeAlbumShelf> genrePicks;
    std::vector<LibraryHomeAlbumShelf> decadePicks;
    std::vector<LibraryHomeAlbumShelf> culturePicks;

    bool showsRecentlyAdded() const { return !recentlyAdded.empty(); }

    /// `recentlyAddedCutoff` is the start of the last seven days
    /// (recentlyAddedCutoff in LibraryRecency).
    static HomePageContent make(const LibraryPresentationSnapshot& presentation,
                                const std::set<std::string>& favoriteAlbumIDs, Date recentlyAddedCutoff);
};

/// The albums whose id is a favourite, in the given order; ids of albums
/// that are not in the list are ignored.
std::vector<Album> favoriteAlbums(const std::vector<Album>& albums, const std::set<std::string>& favoriteAlbumIDs);

}  // namespace nadrel
