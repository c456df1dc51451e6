#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"
#include "SorvanCore/LibrarySearch/SVCorePackedFields.hpp"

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
    SVCorePackedFields artistFields{1};
    /// normalizedTitle and normalizedArtist of each album.
    SVCorePackedFields albumFields{2};
    /// normalizedTitle, normalizedAlbum and normalizedArtist of each track.
    SVCorePackedFields trackFields{3};
};

/// Files `entity` once under the prefix key of each of its tokens (empty
/// keys skipped). Entities must be added in ascending order, which keeps
/// every posting list strictly ascending.
void addToPrefixIndex(const std::vector<std::string>& tokens, std::int64_t entity, PrefixIndex& index);

}  // namespace sorvan::librarysearch
