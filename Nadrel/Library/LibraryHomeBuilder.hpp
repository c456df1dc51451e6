#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <cstddef>
#include <vector>

namespace nadrel {

// The library home from one server's catalogue, with the library's own tag
// rules only. Pure functions: callable from any thread.

inline constexpr std::size_t kHomeShelfLength = 20;
inline constexpr std::size_t kMinimumAlbumsForDailyWindow = 20;
inline constexpr std::size_t kMinimumArtistsForHome = 20;
inline constexpr std::size_t kMinimumAlbumsForPickShelf = 20;
/// A culture shelf needs more than this many distinct artists.
inline constexpr std::size_t kMaximumArtistsOfMonotonousShelf = 3;
inline constexpr std::size_t kPickShelvesPerKind = 3;

/// The home for today's date in the user's calendar. `recentlyPlayed` is left
/// empty for the caller to fill.
LibraryHome buildLibraryHome(const std::vector<Album>& albums, const std::vector<Artist>& artists);

/// The same for a given day of the year (1 on 1 January; 0 when the calendar
/// gives none), which moves the daily window.
LibraryHome buildLibraryHome(const std::vector<Album>& albums, const std::vector<Artist>& artists, int dayOfYear);

/// Every genre, decade and culture tag with the number of albums carrying it,
/// all kinds together, by count (highest first) then value (localized,
/// digit runs by value).
std::vector<LibraryTag> collectLibraryTags(const std::vector<Album>& albums);

/// Up to three shelves of one tag kind, each of at least 20 albums (the 20
/// with the smallest identifiers shown; the tag counts them all). With
/// `needsArtistVariety` a shelf also needs more than three distinct artists.
std::vector<LibraryHomeAlbumShelf> buildPickShelves(const std::vector<Album>& albums, LibraryTag::Kind kind,
                                                    bool needsArtistVariety);

}  // namespace nadrel
