#include "SorvanCore/LibrarySearch/SVCoreSearchScoring.hpp"

#include "Platform/Text/CaseInsensitiveCollation.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace sorvan::librarysearch {
namespace {

constexpr std::int64_t kArtistAndAlbumPollStride = 256;
constexpr std::int64_t kTrackPollStride = 512;

std::vector<std::int64_t> allIndexes(std::int64_t count) {
    std::vector<std::int64_t> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::iota(out.begin(), out.end(), std::int64_t{0});
    return out;
}

// Scores every candidate with `total` and keeps the best `limit` of them.
template <typename Entry, typename Payload, typename Total, typename PayloadOf>
std::vector<Scored<Payload>> scoreKind(const std::vector<Entry>& entries, const PrefixIndex& index,
                                       const Query& query, std::size_t limit, std::int64_t pollStride,
                                       std::stop_token stop, Total total, PayloadOf payloadOf) {
    std::vector<Scored<Payload>> list;
    list.reserve(limit);
    const auto candidates = prefixCandidates(query.tokens, index, static_cast<std::int64_t>(entries.size()));
    for (const std::int64_t entity : candidates) {
        const Entry& entry = entries[static_cast<std::size_t>(entity)];
        const std::int64_t score = total(entry);
        if (score >= 1) {
            insertBounded(Scored<Payload>{&payloadOf(entry), score, entry.primaryLength, entry.tiebreaker}, list,
                          static_cast<std::int64_t>(limit));
        }
        if (entity % pollStride == 0 && stop.stop_requested()) break;
    }
    return list;
}

}  // namespace

std::int64_t fieldScore(const ScoreScale& scale, std::string_view field, const std::vector<std::string>& fieldTokens,
                        const Query& query) {
    if (field.empty() || query.text.empty()) return 0;
    if (field == query.text) return scale.equal;
    if (field.starts_with(query.text)) return scale.beginsWith;
    if (field.find(query.text) != std::string_view::npos) return scale.contains;
    if (query.tokens.empty() || fieldTokens.empty()) return 0;
    std::int64_t beginning = 0;
    for (const std::string_view token : query.tokens) {
        const bool begins = std::any_of(fieldTokens.begin(), fieldTokens.end(),
                                        [&](const std::string& fieldToken) { return fieldToken.starts_with(token); });
        if (begins) {
            ++beginning;
        } else if (field.find(token) == std::string_view::npos) {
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
    if (tokens.empty() || std::any_of(tokens.begin(), tokens.end(), containsNonASCII)) return allIndexes(count);
    std::vector<const std::vector<std::int64_t>*> lists;
    lists.reserve(tokens.size());
    // Tokens sharing a key name the same list; intersecting it again changes
    // nothing, and a query of thousands of repeated words stays cheap.
    std::unordered_set<const std::vector<std::int64_t>*> gathered;
    for (const std::string_view token : tokens) {
        const auto found = index.find(prefixKey(token));
        if (found == index.end() || found->second.empty()) return {};
        if (gathered.insert(&found->second).second) lists.push_back(&found->second);
    }
    std::stable_sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
    std::vector<std::int64_t> running = *lists.front();
    for (std::size_t i = 1; i < lists.size(); ++i) {
        running = intersectSortedIndexes(running, *lists[i]);
        if (running.empty()) return {};
    }
    return running;
}

template <typename Payload>
bool comesBefore(const Scored<Payload>& a, const Scored<Payload>& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.primaryLength != b.primaryLength) return a.primaryLength < b.primaryLength;
    return nadrel::text::localizedCaseInsensitiveCompare(a.tiebreaker, b.tiebreaker) < 0;
}

template <typename Payload>
void insertBounded(Scored<Payload> candidate, std::vector<Scored<Payload>>& list, std::int64_t limit) {
    if (limit <= 0) return;
    if (static_cast<std::int64_t>(list.size()) >= limit) {
        if (!comesBefore(candidate, list.back())) return;
        list.pop_back();
    }
    // After every entry it does not come before: the place a stable sort of
    // the appended candidate would give.
    const auto place = std::upper_bound(list.begin(), list.end(), candidate,
                                        [](const Scored<Payload>& c, const Scored<Payload>& e) { return comesBefore(c, e); });
    list.insert(place, std::move(candidate));
}

template bool comesBefore(const Scored<SVCoreLibraryArtist>&, const Scored<SVCoreLibraryArtist>&);
template bool comesBefore(const Scored<SVCoreLibraryAlbum>&, const Scored<SVCoreLibraryAlbum>&);
template bool comesBefore(const Scored<SVCoreLibraryTrack>&, const Scored<SVCoreLibraryTrack>&);
template void insertBounded(Scored<SVCoreLibraryArtist>, std::vector<Scored<SVCoreLibraryArtist>>&, std::int64_t);
template void insertBounded(Scored<SVCoreLibraryAlbum>, std::vector<Scored<SVCoreLibraryAlbum>>&, std::int64_t);
template void insertBounded(Scored<SVCoreLibraryTrack>, std::vector<Scored<SVCoreLibraryTrack>>&, std::int64_t);

std::vector<Scored<SVCoreLibraryArtist>> scoreArtists(const RebuildSnapshot& snapshot, const Query& query,
                                                      std::stop_token stop) {
    return scoreKind<IndexedArtist, SVCoreLibraryArtist>(
        snapshot.artists, snapshot.artistPrefixIndex, query, kArtistLimit, kArtistAndAlbumPollStride, std::move(stop),
        [&](const IndexedArtist& e) { return fieldScore(kScaleA, e.normalizedName, e.normalizedNameTokens, query); },
        [](const IndexedArtist& e) -> const SVCoreLibraryArtist& { return e.artist; });
}

std::vector<Scored<SVCoreLibraryAlbum>> scoreAlbums(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop) {
    return scoreKind<IndexedAlbum, SVCoreLibraryAlbum>(
        snapshot.albums, snapshot.albumPrefixIndex, query, kAlbumLimit, kArtistAndAlbumPollStride, std::move(stop),
        [&](const IndexedAlbum& e) {
            return fieldScore(kScaleB, e.normalizedTitle, e.normalizedTitleTokens, query) +
                   fieldScore(kScaleC, e.normalizedArtist, e.normalizedArtistTokens, query) / 2;
        },
        [](const IndexedAlbum& e) -> const SVCoreLibraryAlbum& { return e.album; });
}

std::vector<Scored<SVCoreLibraryTrack>> scoreTracks(const RebuildSnapshot& snapshot, const Query& query,
                                                    std::stop_token stop) {
    return scoreKind<IndexedTrack, SVCoreLibraryTrack>(
        snapshot.tracks, snapshot.trackPrefixIndex, query, kTrackLimit, kTrackPollStride, std::move(stop),
        [&](const IndexedTrack& e) {
            return fieldScore(kScaleA, e.normalizedTitle, e.normalizedTitleTokens, query) +
                   fieldScore(kScaleB, e.normalizedAlbum, e.normalizedAlbumTokens, query) / 3 +
                   fieldScore(kScaleC, e.normalizedArtist, e.normalizedArtistTokens, query) / 3;
        },
        [](const IndexedTrack& e) -> const SVCoreLibraryTrack& { return e.track; });
}

}  // namespace sorvan::librarysearch
