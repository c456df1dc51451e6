/*
 * Turns lists of artists, albums and tracks into a searchable snapshot, a stretch at a time. Each
 * call of advance resumes at the stage and position the last one left, moves entities out of the
 * source lists into entries, and returns at the next checkpoint. For each entity the entry list,
 * the packed fields and the prefix index are extended together, so an entity's index means the
 * same position in all three. That holds only while entities are indexed once each, in ascending
 * order. takeSnapshot then hands over the result.
 */
#include "SorvanCore/LibrarySearch/SVCoreRebuildSnapshotBuilder.hpp"

#include "Platform/Text/GraphemeClusters.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include <algorithm>

namespace sorvan::librarysearch {
namespace {

// Copies the tokens into strings because the entry that holds the normalised text is moved into
// the snapshot later, and moving a short string can relocate its characters, which would leave
// views dangling.
std::vector<std::string> ownedTokens(std::string_view normalized) {
    const std::vector<std::string_view> slices = searchTokens(normalized);
    return std::vector<std::string>(slices.begin(), slices.end());
}

// Counts user-perceived characters rather than bytes, so a letter with combining marks counts once
// and accented or non-Latin titles are not ranked as longer than they look.
std::int64_t characterCount(std::string_view text) {
    return static_cast<std::int64_t>(nadrel::text::GraphemeClusters::count(text));
}

}  // namespace

// Adds the entity once to the list of each distinct prefix key among its tokens. Because callers
// pass entities in ascending order, appending keeps every list sorted and free of duplicates,
// which intersectSortedIndexes relies on.
void addToPrefixIndex(const std::vector<std::string>& tokens, std::int64_t entity, PrefixIndex& index) {
    if (tokens.empty()) return;
    // An entity has a handful of tokens, so a linear scan of the keys seen so
    // far beats hashing them.
    std::vector<std::string_view> seen;
    seen.reserve(tokens.size());
    for (const std::string& token : tokens) {
        const std::string_view key = prefixKey(token);
        // Without the check for seen keys, an album whose title and artist share a word would be
        // listed twice under that key.
        if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        auto found = index.find(key);
        // The owned key string is built only for a key the index does not hold yet.
        if (found == index.end()) found = index.emplace(std::string(key), std::vector<std::int64_t>{}).first;
        found->second.push_back(entity);
    }
}

SVCoreRebuildSnapshotBuilder::SVCoreRebuildSnapshotBuilder(std::uint64_t revision,
                                                           std::vector<SVCoreLibraryArtist> artists,
                                                           std::vector<SVCoreLibraryAlbum> albums,
                                                           std::vector<SVCoreLibraryTrack> tracks)
    : artists_(std::move(artists)), albums_(std::move(albums)), tracks_(std::move(tracks)) {
    // The sizes below come from the members, since the parameters have already been moved from.
    snapshot_.revision = revision;
    snapshot_.artists.reserve(artists_.size());
    snapshot_.albums.reserve(albums_.size());
    snapshot_.tracks.reserve(tracks_.size());
    snapshot_.artistFields.reserve(artists_.size());
    snapshot_.albumFields.reserve(albums_.size());
    snapshot_.trackFields.reserve(tracks_.size());
}

void SVCoreRebuildSnapshotBuilder::indexArtist(std::int64_t entity) {
    SVCoreLibraryArtist& artist = artists_[static_cast<std::size_t>(entity)];
    IndexedArtist entry;
    entry.normalizedName = normalizeSearchText(artist.name);
    entry.normalizedNameTokens = ownedTokens(entry.normalizedName);
    entry.primaryLength = characterCount(entry.normalizedName);
    entry.tiebreaker = tieBreakText(artist.name);
    // The move must follow every read of the source artist, which is left emptied out in artists_.
    // From here on only the entry is used.
    entry.artist = std::move(artist);
    addToPrefixIndex(entry.normalizedNameTokens, entity, snapshot_.artistPrefixIndex);
    snapshot_.artistFields.append(entry.normalizedName);
    snapshot_.artistFields.appendOrderKeys(entry.primaryLength, tieBreakSortKey(entry.tiebreaker));
    snapshot_.artists.push_back(std::move(entry));
}

void SVCoreRebuildSnapshotBuilder::indexAlbum(std::int64_t entity) {
    SVCoreLibraryAlbum& album = albums_[static_cast<std::size_t>(entity)];
    IndexedAlbum entry;
    entry.normalizedTitle = normalizeSearchText(album.title);
    entry.normalizedTitleTokens = ownedTokens(entry.normalizedTitle);
    entry.normalizedArtist = normalizeSearchText(album.artist);
    entry.normalizedArtistTokens = ownedTokens(entry.normalizedArtist);
    entry.primaryLength = characterCount(entry.normalizedTitle);
    // Built from the texts as given, not the normalised ones: title "Blue" by "Ann" passes
    // "Blue|Ann", so albums with the same title are ordered by artist.
    entry.tiebreaker = tieBreakText(album.title + "|" + album.artist);
    entry.album = std::move(album);
    // A copy, since the entry keeps its title tokens separately. Title and artist tokens go into
    // one index, so a query word found in either field can make the album a candidate.
    std::vector<std::string> keyed = entry.normalizedTitleTokens;
    keyed.insert(keyed.end(), entry.normalizedArtistTokens.begin(), entry.normalizedArtistTokens.end());
    addToPrefixIndex(keyed, entity, snapshot_.albumPrefixIndex);
    // The order of the appends fixes the slots that scoreAlbums reads: 0 is the title, 1 the
    // artist. Each album must append both, even when empty, or the fields of all later albums
    // would shift.
    snapshot_.albumFields.append(entry.normalizedTitle);
    snapshot_.albumFields.append(entry.normalizedArtist);
    snapshot_.albumFields.appendOrderKeys(entry.primaryLength, tieBreakSortKey(entry.tiebreaker));
    snapshot_.albums.push_back(std::move(entry));
}

void SVCoreRebuildSnapshotBuilder::indexTrack(std::int64_t entity) {
    SVCoreLibraryTrack& track = tracks_[static_cast<std::size_t>(entity)];
    IndexedTrack entry;
    entry.normalizedTitle = normalizeSearchText(track.title);
    entry.normalizedTitleTokens = ownedTokens(entry.normalizedTitle);
    entry.normalizedAlbum = normalizeSearchText(track.album);
    entry.normalizedAlbumTokens = ownedTokens(entry.normalizedAlbum);
    entry.normalizedArtist = normalizeSearchText(track.artist);
    entry.normalizedArtistTokens = ownedTokens(entry.normalizedArtist);
    entry.primaryLength = characterCount(entry.normalizedTitle);
    // The tie-break order is title, artist, album, unlike the packed fields below, which go title,
    // album, artist.
    entry.tiebreaker = tieBreakText(track.title + "|" + track.artist + "|" + track.album);
    entry.track = std::move(track);
    std::vector<std::string> keyed = entry.normalizedTitleTokens;
    keyed.insert(keyed.end(), entry.normalizedAlbumTokens.begin(), entry.normalizedAlbumTokens.end());
    keyed.insert(keyed.end(), entry.normalizedArtistTokens.begin(), entry.normalizedArtistTokens.end());
    addToPrefixIndex(keyed, entity, snapshot_.trackPrefixIndex);
    // scoreTracks reads these as slots 0, 1 and 2 and weighs each differently, so changing the
    // order here means changing it there.
    snapshot_.trackFields.append(entry.normalizedTitle);
    snapshot_.trackFields.append(entry.normalizedAlbum);
    snapshot_.trackFields.append(entry.normalizedArtist);
    snapshot_.trackFields.appendOrderKeys(entry.primaryLength, tieBreakSortKey(entry.tiebreaker));
    snapshot_.tracks.push_back(std::move(entry));
}

// With 300 artists, the first call indexes artist 0, the second artists 1 to 256, and the third
// artists 257 to 299 and then album 0, because a change of stage is not a checkpoint.
SVCoreRebuildSnapshotBuilder::Progress SVCoreRebuildSnapshotBuilder::advance(const std::function<bool()>& isCancelled,
                                                                             const CheckpointObserver& observer) {
    const auto checkpoint = [&](CheckpointKind kind, std::int64_t entity, bool last) {
        // Telling the observer first lets it request cancellation and have that request honoured
        // at this same checkpoint.
        if (observer) observer(kind, entity);
        if (isCancelled && isCancelled()) {
            stage_ = Stage::done;
            return Progress::cancelled;
        }
        if (last) stage_ = Stage::done;
        return last ? Progress::finished : Progress::yielded;
    };
    for (;;) {
        switch (stage_) {
            case Stage::artists: {
                if (next_ >= artists_.size()) {
                    stage_ = Stage::albums;
                    next_ = 0;
                    // Leaves only the switch; the loop goes round again and starts on the albums
                    // within the same call.
                    break;
                }
                // The position moves on before any return, so the next call starts with the
                // following entity and none is indexed twice.
                const auto entity = static_cast<std::int64_t>(next_++);
                indexArtist(entity);
                if (entity % kArtistAndAlbumStride == 0) return checkpoint(CheckpointKind::artist, entity, false);
                break;
            }
            case Stage::albums: {
                if (next_ >= albums_.size()) {
                    stage_ = Stage::tracks;
                    next_ = 0;
                    break;
                }
                const auto entity = static_cast<std::int64_t>(next_++);
                indexAlbum(entity);
                if (entity % kArtistAndAlbumStride == 0) return checkpoint(CheckpointKind::album, entity, false);
                break;
            }
            case Stage::tracks: {
                if (next_ >= tracks_.size()) {
                    stage_ = Stage::end;
                    break;
                }
                const auto entity = static_cast<std::int64_t>(next_++);
                indexTrack(entity);
                if (entity % kTrackStride == 0) return checkpoint(CheckpointKind::track, entity, false);
                break;
            }
            case Stage::end:
                // The cast comes before the subtraction, so an empty track list gives -1 rather
                // than a wrapped unsigned value. Cancellation is still honoured here, although
                // every entity has been indexed.
                return checkpoint(CheckpointKind::end, static_cast<std::int64_t>(tracks_.size()) - 1, true);
            // Reached only by a call made after a final answer; it indexes nothing, notifies no
            // observer and does not poll.
            case Stage::done: return Progress::finished;
        }
    }
}

RebuildSnapshot SVCoreRebuildSnapshotBuilder::takeSnapshot() {
    artists_.clear();
    albums_.clear();
    tracks_.clear();
    return std::move(snapshot_);
}

}  // namespace sorvan::librarysearch
