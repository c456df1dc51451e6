#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Services/Favorites/FavoritesRepository.hpp"
#include "Nadrel/ViewModel/ScrobbleTimer.hpp"

namespace nadrel {

void LibraryViewModel::scheduleScrobble(const Track& track, const Album& album) {
    if (scrobbleTimer_) scrobbleTimer_->cancel();
    const double threshold = ScrobbleTimer::thresholdSeconds(track.duration);
    if (!(threshold > 0)) return;
    scrobbledTrackIDs_.erase(track.id);
    // The second only counts while the session plays the very track this
    // timer was started for: a track the view model did not see start (one
    // whose album is not presented) must not lend its seconds to the
    // earlier one, which would then be scrobbled unheard.
    auto second = [weakSelf = weak(), trackID = track.id] {
        const auto self = weakSelf.lock();
        if (!self) return ScrobbleTimer::Second::ownerGone;
        const auto& snapshot = self->playback_->session().snapshot();
        const bool playsIt = snapshot.state == PlaybackSession::State::playing && snapshot.trackID == trackID;
        return playsIt ? ScrobbleTimer::Second::counted : ScrobbleTimer::Second::notCounted;
    };
    auto reached = [weakSelf = weak(), track, album] {
        const auto self = weakSelf.lock();
        if (!self || !self->scrobbledTrackIDs_.insert(track.id).second) return;
        self->enqueueScrobble(track.id, track, album);
    };
    scrobbleTimer_ = std::make_shared<ScrobbleTimer>(clock_, main_, threshold, std::move(second), std::move(reached));
}

void LibraryViewModel::enqueueScrobble(const std::string& trackID, const std::optional<Track>& track,
                                       const std::optional<Album>& album, Done done) {
    if (!activeServer_) {
        if (done) done();
        return;
    }
    const auto serverID = activeServer_->id;
    // The play is stamped when it counted, not when its write reaches the file.
    const double playedAt = clock_.wallNow().unixSeconds();
    background(
        {},
        [repository = favoritesRepository_, serverID, trackID, track, album, playedAt](std::stop_token) {
            try {
                repository->outbox().enqueue(serverID, WritebackOutbox::Kind::scrobble, trackID);
            } catch (const std::exception&) {
                // The entry stays in the outbox's memory and reaches the
                // file with its next save; Last.fm and the flush go on.
                runtimeLog("writeback", "kind=scrobble enqueue=failed");
            }
            if (track && album) {
                try {
                    repository->enqueueLastFMScrobble(*track, *album, serverID, playedAt);
                } catch (const std::exception&) {
                    // A Last.fm scrobble that cannot be saved is dropped.
                }
            }
            return true;
        },
        [serverID, done = std::move(done)](LibraryViewModel& self, Outcome<bool>) mutable {
            // Without a client the entries wait for the next flush (a
            // toggle, a later play with a client, or a library sync).
            if (!self.client_) {
                if (done) done();
                return;
            }
            self.flushServicesOutbox(serverID, *self.client_, std::move(done));
        });
}

}  // namespace nadrel
