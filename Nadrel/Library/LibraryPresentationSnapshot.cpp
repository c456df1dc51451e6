/*
 * Builds the lookup indexes of the library view once and answers the pages' queries from them. The
 * build step moves the input lists into one shared block, works out each album's tags a single
 * time, and derives from them the per-artist lists, the identifier maps and both directions of the
 * tag index: from an item to its keys and from a key to its items. The related-item queries
 * collect the starting item's keys, let rankRelated score the items found under those keys, and
 * turn the winning identifiers into copies. The block becomes const when the build returns, so
 * queries share it without locking.
 */
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"

#include "Nadrel/Library/LibraryOrdering.hpp"
#include "Nadrel/Library/LibraryTagRules.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>

namespace nadrel {
namespace {

// One row of the ranking. The identifier is borrowed from a set in the index, so a row is usable
// only while that set lives; the callers pass sets owned by data_.
struct Candidate {
    const std::string* id;
    std::size_t score;
    std::string sortName;  // NFC, so canonically equivalent names tie
};

// Scores every identifier that shares a key with `self` by the number of
// distinct shared keys, then orders by score and name.
template <typename NameOf>
std::vector<const std::string*> rankRelated(std::string_view self, const std::vector<const std::string*>& keys,
                                            const std::unordered_map<std::string, LibraryPresentationSnapshot::IDSet>& members,
                                            std::size_t limit, NameOf nameOf) {
    if (limit == 0) return {};
    // Keyed by the text: each tag's set holds its own copy of an identifier.
    std::unordered_map<std::string_view, std::pair<const std::string*, std::size_t>> scores;
    // The keys must be distinct, because a repeated one would add to the score twice. With three
    // keys, a candidate found in the sets of two of them ends with a score of 2.
    for (const std::string* key : keys) {
        const auto it = members.find(*key);
        if (it == members.end()) continue;
        for (const auto& candidate : it->second) {
            if (candidate == self) continue;
            auto& entry = scores.try_emplace(candidate, &candidate, 0).first->second;
            entry.second += 1;
        }
    }
    // Names are normalized here once per candidate, so that the comparison, which runs many times,
    // does not have to do it.
    std::vector<Candidate> ranked;
    ranked.reserve(scores.size());
    for (const auto& [key, entry] : scores) {
        const auto [id, score] = entry;
        ranked.push_back(Candidate{id, score, text::normalized(nameOf(*id), text::NormalizationForm::nfc)});
    }
    // Same score and name: ordered by identifier, so a page shows the same
    // list every time it asks.
    auto before = [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (const int order = text::compareCodePoints(a.sortName, b.sortName); order != 0) return order < 0;
        return *a.id < *b.id;
    };
    // Only the shown places are put in order: with 40 candidates and a limit of 6, the other 34
    // stay unsorted and are dropped. The minimum keeps the middle iterator in range when there are
    // fewer candidates than the limit.
    const std::size_t shown = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(), before);
    std::vector<const std::string*> out;
    out.reserve(shown);
    for (std::size_t k = 0; k < shown; ++k) out.push_back(ranked[k].id);
    return out;
}

}  // namespace

LibraryPresentationSnapshot::LibraryPresentationSnapshot(std::int64_t catalogRevision,
                                                         std::int64_t presentationRevision,
                                                         std::vector<Album> albums, std::vector<Artist> artists,
                                                         LibraryHome home)
    : catalogRevision_(catalogRevision),
      presentationRevision_(presentationRevision),
      data_(build(std::move(albums), std::move(artists), std::move(home))) {}

std::shared_ptr<const LibraryPresentationSnapshot::Data> LibraryPresentationSnapshot::build(
    std::vector<Album> albums, std::vector<Artist> artists, LibraryHome home) {
    auto data = std::make_shared<Data>();
    // The lists must be in their final place before any pointer to an album is taken. Growing or
    // replacing the album vector after this would leave the indexes dangling.
    data->albums = std::move(albums);
    data->artists = std::move(artists);
    data->home = std::move(home);
    const std::vector<Album>& storedAlbums = data->albums;
    const std::vector<Artist>& storedArtists = data->artists;

    // Every album's tags once; the artists' tags count the same lists.
    std::vector<std::vector<LibraryTag>> albumTags;
    // Entry i holds the tags of storedAlbums[i]. The list is complete before tagListsByArtist
    // points into it, and it must not grow afterwards.
    albumTags.reserve(storedAlbums.size());
    for (const auto& album : storedAlbums) albumTags.push_back(tagsForAlbum(album));

    std::unordered_map<std::string, std::vector<std::size_t>> positionsByArtist;
    // An album without an artist identifier joins no artist's list, but it still gets its
    // identifier and tag entries further down.
    for (std::size_t i = 0; i < storedAlbums.size(); ++i) {
        if (storedAlbums[i].artistID) positionsByArtist[*storedAlbums[i].artistID].push_back(i);
    }
    std::unordered_map<std::string, std::vector<const std::vector<LibraryTag>*>> tagListsByArtist;
    data->albumsByArtistID.reserve(positionsByArtist.size());
    for (auto& [artistID, positions] : positionsByArtist) {
        std::vector<const Album*> own;
        own.reserve(positions.size());
        for (const std::size_t i : positions) own.push_back(&storedAlbums[i]);
        auto& list = data->albumsByArtistID[artistID];
        auto& tagLists = tagListsByArtist[artistID];
        list.reserve(positions.size());
        tagLists.reserve(positions.size());
        // The order refers to places in `own`, which run parallel to `positions`. With positions 4
        // and 9 and the order 1, 0, album 9 is listed before album 4, and their tag lists follow
        // in the same order.
        for (const std::size_t k : discographyOrder(own)) {
            list.push_back(own[k]);
            tagLists.push_back(&albumTags[positions[k]]);
        }
    }

    data->artistByID.reserve(storedArtists.size());
    // When an identifier occurs twice, try_emplace keeps the first entry.
    for (const auto& artist : storedArtists) data->artistByID.try_emplace(artist.id, artist);
    data->albumByID.reserve(storedAlbums.size());
    for (const auto& album : storedAlbums) data->albumByID.try_emplace(album.id, &album);

    data->artistTagsByID.reserve(storedArtists.size());
    for (const auto& artist : storedArtists) {
        const auto own = tagListsByArtist.find(artist.id);
        // An artist whom no album names gets an empty entry and joins no key's set, so it is never
        // offered as related.
        auto tags = own == tagListsByArtist.end() ? std::vector<LibraryTag>{} : countedTags(own->second);
        for (const auto& tag : tags) data->artistIDsByTagID[tag.id()].insert(artist.id);
        data->artistTagsByID.insert_or_assign(artist.id, std::move(tags));
    }

    data->albumTagsByID.reserve(storedAlbums.size());
    for (std::size_t i = 0; i < storedAlbums.size(); ++i) {
        const Album& album = storedAlbums[i];
        // The set drops repeated keys. It must be read into albumIDsByTagID before it is moved
        // into albumTagsByID, which leaves it unusable for the loop after that.
        IDSet keys;
        for (const auto& tag : albumTags[i]) keys.insert(tag.id());
        for (const auto& key : keys) data->albumIDsByTagID[key].insert(album.id);
        data->albumTagsByID.insert_or_assign(album.id, std::move(keys));
        // Genre tags are exactly the present canonical names of the entries.
        for (const auto& tag : albumTags[i]) {
            if (tag.kind == LibraryTag::Kind::genre) data->albumIDsByGenreID[tag.id()].insert(album.id);
        }
    }
    return data;
}

std::vector<Artist> LibraryPresentationSnapshot::relatedArtists(std::string_view artistID, std::size_t limit) const {
    std::vector<const std::string*> keys;
    std::unordered_set<std::string> seen;
    // An unknown artist has no keys, which leads to an empty result. The set makes the keys
    // distinct, as the scoring needs.
    if (const auto it = data_->artistTagsByID.find(std::string(artistID)); it != data_->artistTagsByID.end()) {
        for (const auto& tag : it->second) seen.insert(tag.id());
    }
    // These pointers lead into `seen`, which therefore has to stay unchanged until the ranking is
    // done.
    for (const auto& key : seen) keys.push_back(&key);
    const auto ranked = rankRelated(artistID, keys, data_->artistIDsByTagID, limit, [this](const std::string& id) {
        const auto it = data_->artistByID.find(id);
        return it == data_->artistByID.end() ? std::string_view() : std::string_view(it->second.name);
    });
    std::vector<Artist> related;
    related.reserve(ranked.size());
    for (const std::string* id : ranked) {
        if (const auto it = data_->artistByID.find(*id); it != data_->artistByID.end()) related.push_back(it->second);
    }
    return related;
}

std::vector<Album> LibraryPresentationSnapshot::relatedAlbums(std::string_view albumID, std::size_t limit) const {
    std::vector<const std::string*> keys;
    // The stored keys are already a set, so they can be passed on without the extra step that
    // artists need.
    if (const auto it = data_->albumTagsByID.find(std::string(albumID)); it != data_->albumTagsByID.end()) {
        for (const auto& key : it->second) keys.push_back(&key);
    }
    const auto ranked = rankRelated(albumID, keys, data_->albumIDsByTagID, limit, [this](const std::string& id) {
        const auto it = data_->albumByID.find(id);
        return it == data_->albumByID.end() ? std::string_view() : std::string_view(it->second->title);
    });
    std::vector<Album> related;
    related.reserve(ranked.size());
    for (const std::string* id : ranked) {
        if (const auto it = data_->albumByID.find(*id); it != data_->albumByID.end()) related.push_back(*it->second);
    }
    return related;
}

std::vector<Album> LibraryPresentationSnapshot::albumsForTag(LibraryTag::Kind kind, std::string_view value) const {
    // The key is made by the same id() that filled the index, so the value must already be the
    // canonical name; nothing here normalizes it.
    const std::string key = LibraryTag{kind, std::string(value), 0, std::nullopt}.id();
    const auto it = data_->albumIDsByGenreID.find(key);
    if (it == data_->albumIDsByGenreID.end()) return {};
    std::vector<Album> out;
    // Walking the album list rather than the set gives the snapshot's order, since a hash set has
    // none.
    for (const auto& album : data_->albums) {
        if (it->second.contains(album.id)) out.push_back(album);
    }
    return out;
}

}  // namespace nadrel
