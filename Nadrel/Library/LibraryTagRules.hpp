#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

// The library's own tags, derived from album metadata without the
// tag-knowledge store. Pure functions: callable from any thread. Tags built
// here never carry a knowledge type.

/// "  hip_hop " gives "Hip-Hop". Absent for a blank text; "-" gives the empty
/// name (present, but empty), because every piece is dropped.
std::optional<std::string> canonicalGenreName(std::string_view genre);

/// "1980s" for 1987; absent for an absent year or one outside 1000...2999.
std::optional<std::string> decadeLabel(std::optional<std::int64_t> year);

/// "J-Pop", "K-Pop" or "C-Pop" when the folded title, artist name and genres
/// name that scene (a plain substring test), else absent.
std::optional<std::string> cultureTag(const Album& album);

/// One genre tag per genre entry with a canonical name (duplicates kept),
/// then the decade, then the culture; each with count 1.
std::vector<LibraryTag> tagsForAlbum(const Album& album);

/// The tags of the artist's albums (matched on artistID), counted per tag key,
/// most frequent first; ties keep the order in which keys were first seen.
std::vector<LibraryTag> tagsForArtist(const Artist& artist, const std::vector<Album>& albums);

/// The counting step of tagsForArtist over tag lists already made with
/// tagsForAlbum (one per album, in album order), for callers that have them.
std::vector<LibraryTag> countedTags(const std::vector<const std::vector<LibraryTag>*>& albumTagLists);

}  // namespace nadrel
