#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The indexed form of the library that the search index builds and searches.
namespace sorvan::librarysearch {

/// std::hash over texts that also accepts string views, so that lookups by
/// a slice of a query do not copy it.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

/// Posting lists by prefix key. Every list is strictly ascending, holds only
/// valid positions of its entry list, and is never empty.
using PrefixIndex = std::unordered_map<std::string, std::vector<std::int64_t>, TextHash, std::equal_to<>>;

struct IndexedArtist {
    SVCoreLibraryArtist artist;
    std::string normalizedName;
    std::vector<std::string> normalizedNameTokens;
    /// Characters of normalizedName.
    std::int64_t primaryLength = 0;
    /// Folded "name".
    std::string tiebreaker;
};

struct IndexedAlbum {
    SVCoreLibraryAlbum album;
    std::string normalizedTitle;
    std::vector<std::string> normalizedTitleTokens;
    std::string normalizedArtist;
    std::vector<std::string> normalizedArtistTokens;
    /// Characters of normalizedTitle.
    std::int64_t primaryLength = 0;
    /// Folded "title|artist".
    std::string tiebreaker;
};

struct IndexedTrack {
    SVCoreLibraryTrack track;
    std::string normalizedTitle;
    std::vector<std::string> normalizedTitleTokens;
    std::string normalizedAlbum;
    std::vector<std::string> normalizedAlbumTokens;
    std::string normalizedArtist;
    std::vector<std::string> normalizedArtistTokens;
    /// Characters of normalizedTitle.
    std::int64_t primaryLength = 0;
    /// Folded "title|artist|album".
    std::string tiebreaker;
};

/// The normalised fields and order keys of one kind of entry, packed in entity order into
/// one buffer. Scoring reads a candidate's texts from here and touches its
/// entry only when it scores, so a scan walks memory in order instead of
/// visiting every large entry.
class PackedFields {
public:
    explicit PackedFields(std::size_t fieldsPerEntity = 1) : fieldsPerEntity_(fieldsPerEntity) {}

    void reserve(std::size_t entities) {
        ends_.reserve(entities * fieldsPerEntity_);
        primaryLengths_.reserve(entities);
        sortKeyEnds_.reserve(entities);
    }
    /// Appends the next field of the next entity.
    void append(std::string_view field) {
        text_ += field;
        ends_.push_back(text_.size());
    }
    /// Appends the next entity's primaryLength and the collation sort key
    /// of its tiebreaker.
    void appendOrderKeys(std::int64_t primaryLength, std::string_view tiebreakerSortKey) {
        primaryLengths_.push_back(primaryLength);
        sortKeys_ += tiebreakerSortKey;
        sortKeyEnds_.push_back(sortKeys_.size());
    }
    std::int64_t primaryLength(std::int64_t entity) const noexcept {
        return primaryLengths_[static_cast<std::size_t>(entity)];
    }
    std::string_view tiebreakerSortKey(std::int64_t entity) const noexcept {
        const auto slot = static_cast<std::size_t>(entity);
        const std::size_t begin = slot == 0 ? 0 : sortKeyEnds_[slot - 1];
        return std::string_view(sortKeys_).substr(begin, sortKeyEnds_[slot] - begin);
    }
    std::string_view field(std::int64_t entity, std::size_t index) const noexcept {
        const std::size_t slot = static_cast<std::size_t>(entity) * fieldsPerEntity_ + index;
        const std::size_t begin = slot == 0 ? 0 : ends_[slot - 1];
        return std::string_view(text_).substr(begin, ends_[slot] - begin);
    }

private:
    std::size_t fieldsPerEntity_;
    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<std::int64_t> primaryLengths_;
    std::string sortKeys_;
    std::vector<std::size_t> sortKeyEnds_;
};

/// One complete indexed library; an entry's position in its list is its
/// entity index.
struct RebuildSnapshot {
    std::uint64_t revision = 0;
    std::vector<IndexedArtist> artists;
    std::vector<IndexedAlbum> albums;
    std::vector<IndexedTrack> tracks;
    PrefixIndex artistPrefixIndex;
    PrefixIndex albumPrefixIndex;
    PrefixIndex trackPrefixIndex;
    /// normalizedName of each artist.
    PackedFields artistFields{1};
    /// normalizedTitle and normalizedArtist of each album.
    PackedFields albumFields{2};
    /// normalizedTitle, normalizedAlbum and normalizedArtist of each track.
    PackedFields trackFields{3};
};

/// Files `entity` once under the prefix key of each of its tokens (empty
/// keys skipped). Entities must be added in ascending order, which keeps
/// every posting list strictly ascending.
void addToPrefixIndex(const std::vector<std::string>& tokens, std::int64_t entity, PrefixIndex& index);

}  // namespace sorvan::librarysearch
