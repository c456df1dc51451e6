#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchEntries.hpp"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Candidates, field scores and bounded ordered result lists of the audio
// core's library search.
namespace sorvan::librarysearch {

/// A score scale: the value of each way a field can match the query, from
/// the best (the field equals the query) down.
struct ScoreScale {
    std::int64_t equal;
    std::int64_t beginsWith;
    std::int64_t contains;
    /// Plus 4 per query token, when every query token begins a field token.
    std::int64_t everyTokenBegins;
    /// Plus 3 per query token that begins a field token, when the others lie
    /// inside the field.
    std::int64_t everyTokenFound;
};

inline constexpr ScoreScale kScaleA{15000, 12000, 10000, 9500, 8500};
inline constexpr ScoreScale kScaleB{9000, 7200, 6000, 5700, 5100};
inline constexpr ScoreScale kScaleC{6000, 4800, 4000, 3800, 3400};

inline constexpr std::size_t kArtistLimit = 80;
inline constexpr std::size_t kAlbumLimit = 120;
inline constexpr std::size_t kTrackLimit = 200;

/// A normalised query, its tokens, and each token after a space: a field
/// token begins with a query token exactly when the normalised field begins
/// with it or holds it after a space, because normalised words are separated
/// by single spaces. Scoring then reads only the field's text.
struct Query {
    explicit Query(std::string_view normalized);

    std::string_view text;
    std::vector<std::string_view> tokens;
    std::vector<std::string> tokensAfterSpace;
};

/// The score of one normalised field; 0 when it misses. The field's tokens
/// are its space-separated words.
std::int64_t fieldScore(const ScoreScale& scale, std::string_view field, const Query& query);

/// The intersection of two ascending lists, ascending.
std::vector<std::int64_t> intersectSortedIndexes(const std::vector<std::int64_t>& a,
                                                 const std::vector<std::int64_t>& b);

/// Entity indexes that hold, for every query token, a token with the same
/// prefix key, ascending. Every index below `count` when there are no tokens
/// or a token holds a non-ASCII scalar.
std::vector<std::int64_t> prefixCandidates(const std::vector<std::string_view>& tokens, const PrefixIndex& index,
                                           std::int64_t count);

/// A scored entry of a result list; the payload points into the snapshot.
template <typename Payload>
struct Scored {
    const Payload* payload = nullptr;
    std::int64_t score = 0;
    std::int64_t primaryLength = 0;
    std::string_view tiebreaker;
    /// The collation sort key of tiebreaker, which is what orders ties.
    std::string_view tiebreakerSortKey;
};

/// The result order: higher score, then shorter primary text, then the
/// tie-break texts in the current locale's case-insensitive collation
/// (through their sort keys, so a tie costs a byte comparison).
template <typename Payload>
bool comesBefore(const Scored<Payload>& a, const Scored<Payload>& b);

/// Keeps `list` the best `limit` entries seen so far, in result order; an
/// entry that ties with the last of a full list is dropped, and among full
/// ties the earlier-inserted entry stays ahead.
template <typename Payload>
void insertBounded(Scored<Payload> candidate, std::vector<Scored<Payload>>& list, std::int64_t limit);

/// The best-first lists of each kind over a snapshot. Scoring polls `stop`
/// after each candidate whose entity index is a multiple of 256 (512 for
/// tracks) and returns what it has when a stop was requested.
std::vector<Scored<SVCoreLibraryArtist>> scoreArtists(const RebuildSnapshot& snapshot, const Query& query,
                                                      std::stop_token stop);
std::vector<Scored<SVCoreLibraryAlbum>> scoreAlbums(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop);
std::vector<Scored<SVCoreLibraryTrack>> scoreTracks(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop);

}  // namespace sorvan::librarysearch
