#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nadrel {

/// The immutable view of the library that the window shows: the catalogue,
/// its home, and indexes built once at construction so that the pages' lookups
/// are hash lookups. Every member is const after construction, so a snapshot
/// may be read from any thread; none of its operations throws except
/// std::bad_alloc.
class LibraryPresentationSnapshot {
public:
    using IDSet = std::unordered_set<std::string>;

    LibraryPresentationSnapshot(std::int64_t catalogRevision, std::int64_t presentationRevision,
                                std::vector<Album> albums, std::vector<Artist> artists, LibraryHome home);

    std::int64_t catalogRevision() const noexcept { return catalogRevision_; }
    std::int64_t presentationRevision() const noexcept { return presentationRevision_; }
    const std::vector<Album>& albums() const noexcept { return albums_; }
    const std::vector<Artist>& artists() const noexcept { return artists_; }
    const LibraryHome& home() const noexcept { return home_; }

    /// Albums naming each artist, in discography order.
    const std::unordered_map<std::string, std::vector<Album>>& albumsByArtistID() const noexcept {
        return albumsByArtistID_;
    }
    /// Every artist's tags (empty for an artist without albums).
    const std::unordered_map<std::string, std::vector<LibraryTag>>& artistTagsByID() const noexcept {
        return artistTagsByID_;
    }
    /// Every album's tag keys.
    const std::unordered_map<std::string, IDSet>& albumTagsByID() const noexcept { return albumTagsByID_; }
    const std::unordered_map<std::string, IDSet>& artistIDsByTagID() const noexcept { return artistIDsByTagID_; }
    const std::unordered_map<std::string, IDSet>& albumIDsByTagID() const noexcept { return albumIDsByTagID_; }
    /// The albums under each "genre:<canonical name>" key only.
    const std::unordered_map<std::string, IDSet>& albumIDsByGenreID() const noexcept { return albumIDsByGenreID_; }
    const std::unordered_map<std::string, Artist>& artistByID() const noexcept { return artistByID_; }
    const std::unordered_map<std::string, Album>& albumByID() const noexcept { return albumByID_; }

    /// Artists sharing the most distinct tag keys with the given one (never
    /// itself), ties by name in code-point order; at most `limit`.
    std::vector<Artist> relatedArtists(std::string_view artistID, std::size_t limit) const;

    /// Albums sharing the most distinct tag keys with the given one (never
    /// itself), ties by title in code-point order; at most `limit`.
    std::vector<Album> relatedAlbums(std::string_view albumID, std::size_t limit) const;

    /// The albums with that canonical genre, in the snapshot's order. Only
    /// genre keys are indexed, so a decade or culture kind gives none.
    std::vector<Album> albumsForTag(LibraryTag::Kind kind, std::string_view value) const;

private:
    std::int64_t catalogRevision_;
    std::int64_t presentationRevision_;
    std::vector<Album> albums_;
    std::vector<Artist> artists_;
    LibraryHome home_;
    std::unordered_map<std::string, std::vector<Album>> albumsByArtistID_;
    std::unordered_map<std::string, std::vector<LibraryTag>> artistTagsByID_;
    std::unordered_map<std::string, IDSet> albumTagsByID_;
    std::unordered_map<std::string, IDSet> artistIDsByTagID_;
    std::unordered_map<std::string, IDSet> albumIDsByTagID_;
    std::unordered_map<std::string, IDSet> albumIDsByGenreID_;
    std::unordered_map<std::string, Artist> artistByID_;
    std::unordered_map<std::string, Album> albumByID_;
};

}  // namespace nadrel
