// The owner's server connection, and a track held where it stopped (a sleep
// that left nothing loaded, a forgotten server) so that Play starts it again
// from there.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

namespace nadrel {

void PlaybackCoordinator::useConnection(const NavidromeClient& client, const ServerCapabilities& capabilities) {
    connectionGeneration_ += 1;
    connectionKnown_ = true;
    connection_ = Connection{client, capabilities};
}

void PlaybackCoordinator::forgetConnection() {
    connectionGeneration_ += 1;
    connectionKnown_ = true;
    connection_.reset();
    const auto snapshot = session_.snapshot();
    // A stream reads from the server for as long as it plays, and an
    // attempt still resolving is about to; a local file needs no server.
    const bool streamed = snapshot.trackID && !playStartsOver_ &&
                          snapshot.state != PlaybackSession::State::failed &&
                          (!snapshot.delivery || snapshot.delivery->kind != DeliveryKind::offline);
    if (streamed) {
        runtimeLog("playback", "connection=forgotten action=hold");
        holdForNewAttempt(snapshot.mediaPosition);
    }
    cancelAssetSourceTask();
    activeClient_.reset();
    activeCapabilities_.reset();
    configuredPublicClient_.reset();
    activeAllowsPublicFallback_ = false;
    activeTranscode_.reset();
    activeProfiledTranscode_.reset();
    directFallback_.reset();
    remoteExclusiveFallback_.reset();
    if (exclusiveFallback_) {
        exclusiveFallback_->client.reset();
        exclusiveFallback_->capabilities.reset();
    }
    pendingSkipClient_.reset();
    publishTransportAvailability();
}

void PlaybackCoordinator::releaseItemForNewAttempt() {
    cancelOfflineSourceTask();
    cancelAssetSourceTask();
    // Whatever the attempt still waits for (its stream's resolution, a
    // first audio, a reopen) finds its lease stale and changes nothing.
    session_.beginDeliveryRevision();
    backend_->stop();
    activateBackend(standardBackend_);
    exclusiveFallback_.reset();
    remoteExclusiveFallback_.reset();
    playStartsOver_ = true;
}

void PlaybackCoordinator::holdForNewAttempt(double position) {
    const auto snapshot = session_.snapshot();
    if (!snapshot.trackID) return;
    releaseItemForNewAttempt();
    restartAt_ = RestartPoint{session_.sessionGeneration(), *snapshot.trackID, position};
    session_.pause();
    publishElapsedTime(false);
    setNowPlayingState(NowPlayingPlaybackState::paused);
    setPlaybackCritical(false);
    publishTransportAvailability();
}

std::optional<NavidromeClient> PlaybackCoordinator::attemptClient() const {
    if (!connectionKnown_) return activeClient_;
    if (!connection_) return std::nullopt;
    const auto& owned = connection_->client;
    // After the public-route fallback the next tracks keep to that route,
    // with the owner's public client as it is now.
    if (activeClient_ && configuredPublicClient_ && activeClient_->baseURL == configuredPublicClient_->baseURL &&
        activeClient_->baseURL != owned.baseURL)
        return configuredPublicClient_;
    return owned;
}

std::optional<ServerCapabilities> PlaybackCoordinator::attemptCapabilities() const {
    if (!connectionKnown_) return activeCapabilities_;
    if (!connection_) return std::nullopt;
    return connection_->capabilities;
}

void PlaybackCoordinator::playCurrentQueueTrackFrom(double position) {
    const auto track = queue_.currentTrack();
    if (!track) return;
    playQueueTrack(*track, attemptClient(), attemptCapabilities(), [weakSelf = weak(), id = track->id, position] {
        auto self = weakSelf.lock();
        if (!self || position <= 0) return;
        // Only the attempt this Play began moves there: one that failed
        // holds nothing, and a newer one plays another track.
        const auto& now = self->session_.snapshot();
        if (self->playStartsOver_ || now.trackID != id) return;
        self->seek(position);
    });
}

}  // namespace nadrel
