/*
 * Fills the lyrics panel for a track, from the local cache if it holds any documents and otherwise
 * by a background lookup that needs a connected client. The panel's track ID is published before
 * the lookup starts and compared when it returns, so a late answer cannot replace the lyrics of
 * another track. Each path ends by clearing the loading flag and calling the callback.
 */
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "Nadrel/ViewModel/LyricsLookup.hpp"

namespace nadrel {

void LibraryViewModel::loadLyrics(const Track& track, const std::optional<Album>& album, Done done) {
    publish(isLoadingLyrics_, true, Field::isLoadingLyrics);
    auto cached = enrichmentRepository_->loadLyrics(track.serverID, track.id);
    if (!cached.empty()) {
        publish(lyricsDocuments_, std::move(cached), Field::lyricsDocuments);
        publish(lyricsTrackID_, std::optional<std::string>(track.id), Field::lyricsTrackID);
        publish(isLoadingLyrics_, false, Field::isLoadingLyrics);
        if (done) done();
        return;
    }
    // The previous track's lyrics are cleared before the lookup, so they are not shown under the
    // new track while it runs or when it finds nothing.
    publish(lyricsDocuments_, std::vector<LyricsDocument>{}, Field::lyricsDocuments);
    publish(lyricsTrackID_, std::optional<std::string>(track.id), Field::lyricsTrackID);
    if (!client_ || !serverCapabilities_) {
        publish(isLoadingLyrics_, false, Field::isLoadingLyrics);
        if (done) done();
        return;
    }
    LyricsLookup lookup{track, album, *client_, *serverCapabilities_};
    // The job holds references to the settings and the clock, so both must outlive it. The lookup
    // itself is moved in.
    background(
        {},
        [lookup = std::move(lookup), cache = enrichmentRepository_, &settings = settings_,
         &clock = clock_](std::stop_token stop) { return lookup.run(*cache, settings, &clock, stop); },
        [trackID = track.id, done = std::move(done)](LibraryViewModel& self,
                                                     Outcome<std::vector<LyricsDocument>> outcome) {
            // Shown only while the track still plays and the panel still
            // asks for it: a later load for another track owns the panel.
            const auto current = self.playback_->queue().currentTrack();
            if (outcome.value && current && current->id == trackID && self.lyricsTrackID_ == trackID)
                self.publish(self.lyricsDocuments_, std::move(*outcome.value), Field::lyricsDocuments);
            self.publish(self.isLoadingLyrics_, false, Field::isLoadingLyrics);
            if (done) done();
        });
}

void LibraryViewModel::loadLyricsOfCurrentTrack(Done done) {
    const auto track = playback_->queue().currentTrack();
    if (!track) {
        if (done) done();
        return;
    }
    loadLyrics(*track, albumOfTrack(*track), std::move(done));
}

// Prefers the selected album, then searches the shown snapshot. The snapshot's map is keyed by
// album ID alone, so the server is compared as well; an album of another server with the same ID
// is not returned.
std::optional<Album> LibraryViewModel::albumOfTrack(const Track& track) const {
    if (selectedAlbum_ && selectedAlbum_->id == track.albumID && selectedAlbum_->serverID == track.serverID)
        return selectedAlbum_;
    if (presentation_) {
        const auto& byID = presentation_->albumByID();
        if (const auto it = byID.find(track.albumID); it != byID.end() && it->second->serverID == track.serverID)
            return *it->second;
    }
    return std::nullopt;
}

}  // namespace nadrel
