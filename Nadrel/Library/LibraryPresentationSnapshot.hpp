#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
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
/// std::bad_alloc. Each album is held once, in `albums()`: the per-artist
/// lists and the identifier index point into it, and copies of a snapshot
/// share all of it, so a large library is not held several times over.
class LibraryPresentationSnapshot {
public:
    using IDSet = std::unordered_set<std::string>;

    LibraryPresentationSnapshot(std::int64_t catalogRevision, std::int64_t presentationRevision,
                                std::vector<Album> albums, std::vector<Artist> artists, LibraryHome home);

    std::int64_t catalogRevision() const noexcept { return catalogRevision_; }
    std::int64_t presentationRevision() const noexcept { return presentationRevision_; }
    const std::vector<Album>& albums() const noexcept { return data_->albums; }
    const std::vector<Artist>& artists() const noexcept { return data_->artists; }
    const LibraryHome& home() const noexcept { return data_->home; }

    /// Albums naming each artist, in discography order; the pointers are
    /// into `albums()` and live as long as any copy of this snapshot.
    const std::unordered_map<std::string, std::vector<const Album*>>& albumsByArtistID() const noexcept {
        return data_->albumsByArtistID;
    }
    /// Every artist's tags (empty for an artist without albums).
    const std::unordered_map<std::string, std::vector<LibraryTag>>& artistTagsByID() const noexcept {
        return data_->artistTagsByID;
    }
    /// Every album's tag keys.
    const std::unordered_map<std::string, IDSet>& albumTagsByID() const noexcept { return data_->albumTagsByID; }
    const std::unordered_map<std::string, IDSet>& artistIDsByTagID() const noexcept { return data_->artistIDsByTagID; }
    const std::unordered_map<std::string, IDSet>& albumIDsByTagID() const noexcept { return data_->albumIDsByTagID; }
    /// The albums under each "genre:<canonical name>" key only.
    const std::unordered_map<std::string, IDSet>& albumIDsByGenreID() const noexcept { return data_->albumIDsByGenreID; }
    const std::unordered_map<std::string, Artist>& artistByID() const noexcept { return data_->artistByID; }
    /// Each album by identifier, pointing into `albums()`.
    const std::unordered_map<std::string, const Album*>& albumByID() const noexcept { return data_->albumByID; }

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
    struct Data {
        std::vector<Album> albums;
        std::vector<Artist> artists;
        LibraryHome home;
        std::unordered_map<std::string, std::vector<const Album*>> albumsByArtistID;
        std::unordered_map<std::string, std::vector<LibraryTag>> artistTagsByID;
        std::unordered_map<std::string, IDSet> albumTagsByID;
        std::unordered_map<std::string, IDSet> artistIDsByTagID;
        std::unordered_map<std::string, IDSet> albumIDsByTagID;
        std::unordered_map<std::string, IDSet> albumIDsByGenreID;
        std::unordered_map<std::string, Artist> artistByID;
        std::unordered_map<std::string, const Album*> albumByID;
    };
    static std::shared_ptr<const Data> build(std::vector<Album> albums, std::vector<Artist> artists, LibraryHome home);

    std::int64_t catalogRevision_;
    std::int64_t presentationRevision_;
    std::shared_ptr<const Data> data_;
};

}  // namespace nadrel
