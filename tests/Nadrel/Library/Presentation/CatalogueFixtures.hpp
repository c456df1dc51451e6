/*
 * Builders for small catalogue values and readers that reduce lists to their identifiers, shared
 * by the presentation tests. The builders put everything on one server and set just a few fields.
 * PrintTo stands in the namespace of LibraryTag because GoogleTest finds it by argument-dependent
 * lookup.
 */
#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryTag.hpp"
#include "Nadrel/Library/Track.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nadrel {

/// Readable failure output for tags.
inline void PrintTo(const LibraryTag& tag, std::ostream* out) {
    *out << tag.id() << " x" << tag.count << " (" << tag.knowledgeType.value_or("-") << ")";
}

}  // namespace nadrel

namespace nadrel::fixtures {

// Without an artistID or year the album keeps them empty, which tests use for undated and
// artistless cases.
inline Album makeAlbum(std::string id, std::string title, std::optional<std::string> artistID = std::nullopt,
                       std::optional<std::int64_t> year = std::nullopt, std::vector<std::string> genres = {},
                       std::string artistName = "Band") {
    Album album;
    album.id = std::move(id);
    album.serverID = "server-1";
    album.title = std::move(title);
    album.artistID = std::move(artistID);
    album.artistName = std::move(artistName);
    album.year = year;
    album.genres = std::move(genres);
    return album;
}

inline Artist makeArtist(std::string id, std::string name) {
    Artist artist;
    artist.id = std::move(id);
    artist.serverID = "server-1";
    artist.name = std::move(name);
    return artist;
}

// Disc and number have the same type, so swapping them still compiles.
inline Track makeTrack(std::string id, std::int64_t disc, std::int64_t number, std::string title) {
    Track track;
    track.id = std::move(id);
    track.albumID = "album";
    track.serverID = "server-1";
    track.title = std::move(title);
    track.discNumber = disc;
    track.trackNumber = number;
    return track;
}

/// "a007" style identifiers that sort in numeric order as text.
inline std::string paddedID(const char* prefix, int number) {
    // 7 becomes "007". The size check matters because the subtraction is unsigned and would wrap
    // for four digits; from 1000 on, text order no longer follows numeric order.
    std::string digits = std::to_string(number);
    return prefix + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

template <typename T>
std::vector<std::string> idsOf(const std::vector<T>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

// Chosen over the template above for lists of pointers, none of which may be null.
template <typename T>
std::vector<std::string> idsOf(const std::vector<const T*>& items) {
    std::vector<std::string> ids;
    for (const T* item : items) ids.push_back(item->id);
    return ids;
}

}  // namespace nadrel::fixtures
