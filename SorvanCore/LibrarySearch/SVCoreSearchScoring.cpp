/*
 * Finds the entries that match a query and ranks them, separately for artists, albums and tracks.
 * prefixCandidates narrows the entities through the prefix index, fieldScore rates each text field
 * of a candidate, and insertBounded keeps the best ones in order. The three public scoring
 * functions differ only in their fields, weights, limits and polling strides, and share scoreKind
 * for the rest. The results point into the snapshot and the query's text points into the caller's
 * string, so both must outlive their use.
 */
#include "SorvanCore/LibrarySearch/SVCoreSearchScoring.hpp"

#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace sorvan::librarysearch {
namespace {

constexpr std::int64_t kArtistAndAlbumPollStride = 256;
constexpr std::int64_t kTrackPollStride = 512;

std::vector<std::int64_t> allIndexes(std::int64_t count) {
    // A negative count is raised to 0 first, as the cast to an unsigned size would turn it into a
    // huge allocation.
    std::vector<std::int64_t> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::iota(out.begin(), out.end(), std::int64_t{0});
    return out;
}

// Scores every candidate with `total` (of its entity index) and keeps the
// best `limit` of them. A candidate that cannot enter a full list is refused
// on its packed order keys, before its large entry is read.
template <typename Entry, typename Payload, typename Total, typename PayloadOf>
std::vector<Scored<Payload>> scoreKind(const std::vector<Entry>& entries, const SVCorePackedFields& fields,
                                       const PrefixIndex& index, const Query& query, std::size_t limit,
                                       std::int64_t pollStride, std::stop_token stop, Total total,
                                       PayloadOf payloadOf) {
    std::vector<Scored<Payload>> list;
    list.reserve(limit);
    const auto candidates = prefixCandidates(query.tokens, index, static_cast<std::int64_t>(entries.size()));
    for (const std::int64_t entity : candidates) {
        const std::int64_t score = total(entity);
        // The prefix index only proposes candidates, so one can still miss in every field; a total
        // of 0 keeps it out of the list.
        if (score >= 1) {
            // Payload and tie-break text stay unset for now, because comesBefore reads only the
            // score, the primary length and the sort key.
            Scored<Payload> candidate{
                nullptr, score, fields.primaryLength(entity), {}, fields.tiebreakerSortKey(entity)};
            // list.back() is read only when the list is full, and the limits passed in are above
            // zero, so it is never read from an empty list.
            if (list.size() < limit || comesBefore(candidate, list.back())) {
                const Entry& entry = entries[static_cast<std::size_t>(entity)];
                candidate.payload = &payloadOf(entry);
                candidate.tiebreaker = entry.tiebreaker;
                insertBounded(candidate, list, static_cast<std::int64_t>(limit));
            }
        }
        if (entity % pollStride == 0 && stop.stop_requested()) break;
    }
    return list;
}

// starts_with for the short words of a search: most field tokens differ from
// the query token in their first byte, which settles it without a call.
bool beginsWith(std::string_view text, std::string_view prefix) noexcept {
    if (prefix.size() > text.size()) return false;
    // Must come before the next line, since front() of an empty view is undefined. The size test
    // above likewise ensures that text has a first byte when prefix has one.
    if (prefix.empty()) return true;
    return text.front() == prefix.front() && text.substr(1, prefix.size() - 1) == prefix.substr(1);
}

}  // namespace

// text is only a view, so the string passed in must live as long as the query; tokensAfterSpace
// owns its characters.
Query::Query(std::string_view normalized) : text(normalized), tokens(searchTokens(normalized)) {
    tokensAfterSpace.reserve(tokens.size());
    for (const std::string_view token : tokens) tokensAfterSpace.push_back(" " + std::string(token));
}

// Tries the matches from best to weakest and returns the first that holds. The whole query is
// rated against this one field, so a word missing here gives 0 even if another field of the same
// entry holds it.
std::int64_t fieldScore(const ScoreScale& scale, std::string_view field, const Query& query) {
    // Without this guard an empty query would count as the beginning of every field and score them
    // all.
    if (field.empty() || query.text.empty()) return 0;
    if (field == query.text) return scale.equal;
    if (beginsWith(field, query.text)) return scale.beginsWith;
    if (field.find(query.text) != std::string_view::npos) return scale.contains;
    // A non-empty normalised field always has a token.
    if (query.tokens.empty()) return 0;
    // For the query "blue sky" on kScaleA, the field "sky blue" has both words beginning a word
    // and scores 9500 + 4 * 2 = 9508. In "bluebird at dusky dawn", "blue" begins a word but "sky"
    // lies inside one, so the score is 8500 + 3 * 1 = 8503.
    std::int64_t beginning = 0;
    for (std::size_t i = 0; i < query.tokens.size(); ++i) {
        const std::string_view token = query.tokens[i];
        if (beginsWith(field, token) || field.find(query.tokensAfterSpace[i]) != std::string_view::npos) {
            ++beginning;
        } else if (field.find(token) == std::string_view::npos) {
            // One absent token rejects the field, however many others were found.
            return 0;
        }
    }
    const auto n = static_cast<std::int64_t>(query.tokens.size());
    if (beginning == n) return scale.everyTokenBegins + 4 * n;
    return scale.everyTokenFound + 3 * beginning;
}

std::vector<std::int64_t> intersectSortedIndexes(const std::vector<std::int64_t>& a,
                                                 const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> out;
    out.reserve(std::min(a.size(), b.size()));
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks both lists once, always stepping past the smaller value, which cannot occur in the
    // rest of the other list. {1, 4, 9} and {4, 5, 9} give {4, 9}. Unsorted input would lose
    // matches.
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            out.push_back(a[i]);
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

std::vector<std::int64_t> prefixCandidates(const std::vector<std::string_view>& tokens, const PrefixIndex& index,
                                           std::int64_t count) {
    // Falling back to every entity loses no match, only time, because scoring still drops the
    // entries that miss.
    if (tokens.empty() || std::any_of(tokens.begin(), tokens.end(), containsNonASCII)) return allIndexes(count);
    std::vector<const std::vector<std::int64_t>*> lists;
    lists.reserve(tokens.size());
    // Tokens sharing a key name the same list; intersecting it again changes
    // nothing, and a query of thousands of repeated words stays cheap.
    std::unordered_set<const std::vector<std::int64_t>*> gathered;
    for (const std::string_view token : tokens) {
        const auto found = index.find(prefixKey(token));
        // No entity can hold every token when one token's key has no entities, so the whole search
        // for this kind ends empty.
        if (found == index.end() || found->second.empty()) return {};
        if (gathered.insert(&found->second).second) lists.push_back(&found->second);
    }
    // Shortest first; equal lengths keep the order of their tokens. (A sort
    // on length and position rather than std::stable_sort, whose temporary
    // buffer is not needed for a handful of lists.)
    std::vector<std::size_t> order(lists.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lists[a]->size() != lists[b]->size() ? lists[a]->size() < lists[b]->size() : a < b;
    });
    // There is at least one list here, since tokens is not empty and each token either added a
    // list, repeated one or returned. The list is copied because the index must stay unchanged.
    // Starting from the shortest keeps each intersection small, as the running result can only
    // shrink.
    std::vector<std::int64_t> running = *lists[order.front()];
    for (std::size_t i = 1; i < order.size(); ++i) {
        running = intersectSortedIndexes(running, *lists[order[i]]);
        if (running.empty()) return {};
    }
    return running;
}

template <typename Payload>
bool comesBefore(const Scored<Payload>& a, const Scored<Payload>& b) {
    // A strict order: two entries equal in all three values come before each other in neither
    // direction. The binary search in insertBounded needs that, and it is why a tie never
    // displaces an entry already listed.
    if (a.score != b.score) return a.score > b.score;
    if (a.primaryLength != b.primaryLength) return a.primaryLength < b.primaryLength;
    return a.tiebreakerSortKey < b.tiebreakerSortKey;
}

template <typename Payload>
void insertBounded(Scored<Payload> candidate, std::vector<Scored<Payload>>& list, std::int64_t limit) {
    // Also keeps list.back() below from being read on an empty list.
    if (limit <= 0) return;
    if (static_cast<std::int64_t>(list.size()) >= limit) {
        if (!comesBefore(candidate, list.back())) return;
        // Removing the last entry before inserting keeps the list within the limit, so the
        // capacity scoreKind reserved is enough and nothing is reallocated.
        list.pop_back();
    }
    // After every entry it does not come before: the place a stable sort of
    // the appended candidate would give.
    const auto place =
        std::upper_bound(list.begin(), list.end(), candidate,
                         [](const Scored<Payload>& c, const Scored<Payload>& e) { return comesBefore(c, e); });
    list.insert(place, std::move(candidate));
}

// The header only declares these templates, so other source files can link only to the instances
// named here. A new payload type needs its own line for each template.
template bool comesBefore(const Scored<SVCoreLibraryArtist>&, const Scored<SVCoreLibraryArtist>&);
template bool comesBefore(const Scored<SVCoreLibraryAlbum>&, const Scored<SVCoreLibraryAlbum>&);
template bool comesBefore(const Scored<SVCoreLibraryTrack>&, const Scored<SVCoreLibraryTrack>&);
template void insertBounded(Scored<SVCoreLibraryArtist>, std::vector<Scored<SVCoreLibraryArtist>>&, std::int64_t);
template void insertBounded(Scored<SVCoreLibraryAlbum>, std::vector<Scored<SVCoreLibraryAlbum>>&, std::int64_t);
template void insertBounded(Scored<SVCoreLibraryTrack>, std::vector<Scored<SVCoreLibraryTrack>>&, std::int64_t);

// An artist has a single field, the name, which counts in full; an exact match scores 15000.
std::vector<Scored<SVCoreLibraryArtist>> scoreArtists(const RebuildSnapshot& snapshot, const Query& query,
                                                      std::stop_token stop) {
    return scoreKind<IndexedArtist, SVCoreLibraryArtist>(
        snapshot.artists, snapshot.artistFields, snapshot.artistPrefixIndex, query, kArtistLimit,
        kArtistAndAlbumPollStride, std::move(stop),
        [&](std::int64_t i) { return fieldScore(kScaleA, snapshot.artistFields.field(i, 0), query); },
        [](const IndexedArtist& e) -> const SVCoreLibraryArtist& { return e.artist; });
}

// The title counts in full and the artist by half. A title equal to the query with an artist that
// contains it gives 9000 + 4000 / 2 = 11000; an artist match alone still lists the album.
std::vector<Scored<SVCoreLibraryAlbum>> scoreAlbums(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop) {
    return scoreKind<IndexedAlbum, SVCoreLibraryAlbum>(
        snapshot.albums, snapshot.albumFields, snapshot.albumPrefixIndex, query, kAlbumLimit, kArtistAndAlbumPollStride,
        std::move(stop),
        [&](std::int64_t i) {
            const SVCorePackedFields& fields = snapshot.albumFields;
            return fieldScore(kScaleB, fields.field(i, 0), query) + fieldScore(kScaleC, fields.field(i, 1), query) / 2;
        },
        [](const IndexedAlbum& e) -> const SVCoreLibraryAlbum& { return e.album; });
}

// The title counts in full, album and artist by a third each. A title that begins with the query
// on an album equal to it gives 12000 + 9000 / 3 = 15000, level with an exact title alone. Each
// part is divided separately and rounds down, so 5704 / 3 adds 1901.
std::vector<Scored<SVCoreLibraryTrack>> scoreTracks(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop) {
    return scoreKind<IndexedTrack, SVCoreLibraryTrack>(
        snapshot.tracks, snapshot.trackFields, snapshot.trackPrefixIndex, query, kTrackLimit, kTrackPollStride,
        std::move(stop),
        [&](std::int64_t i) {
            const SVCorePackedFields& fields = snapshot.trackFields;
            return fieldScore(kScaleA, fields.field(i, 0), query) + fieldScore(kScaleB, fields.field(i, 1), query) / 3 +
                   fieldScore(kScaleC, fields.field(i, 2), query) / 3;
        },
        [](const IndexedTrack& e) -> const SVCoreLibraryTrack& { return e.track; });
}

}  // namespace sorvan::librarysearch
