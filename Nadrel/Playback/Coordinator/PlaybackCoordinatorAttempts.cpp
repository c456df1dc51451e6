// Play attempts on a local file, the first-audio wait and commit, the queue
// track step and the events the active backend reports while a track plays.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Playback/ExclusiveFormats.hpp"
#include "Nadrel/Playback/PlaybackTransactionError.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Platform/Errors/Error.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace nadrel {

namespace {

std::string fixed3(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

const char* repeatName(PlaybackQueue::RepeatMode mode) {
    switch (mode) {
        case PlaybackQueue::RepeatMode::off: return "off";
        case PlaybackQueue::RepeatMode::all: return "all";
        case PlaybackQueue::RepeatMode::one: return "one";
    }
    return "off";
}

}  // namespace

void PlaybackCoordinator::cancelOfflineSourceTask() {
    if (offlineSourceTask_) *offlineSourceTask_ = true;
    offlineSourceTask_.reset();
}

void PlaybackCoordinator::playFile(const Track& track, const std::filesystem::path& fileURL,
                                   const std::vector<Track>& context, std::int64_t index,
                                   const std::optional<NavidromeClient>& client,
                                   const std::optional<ServerCapabilities>& capabilities, bool forceStandard) {
    // A new queue: skips that still wait moved the one it replaces.
    dropPendingSkips();
    playFileAttempt(track, fileURL, context, index, client, capabilities, forceStandard, true);
}

void PlaybackCoordinator::playFileAttempt(const Track& track, const std::filesystem::path& fileURL,
                                          const std::vector<Track>& context, std::int64_t index,
                                          const std::optional<NavidromeClient>& client,
                                          const std::optional<ServerCapabilities>& capabilities, bool forceStandard,
                                          bool installQueue, double startPosition) {
    setPlaybackCritical(true);
    endTrack(TrackEnd::replaced);
    const auto epoch = execution_.begin();
    remoteExclusiveFallback_.reset();
    cancelOfflineSourceTask();
    cancelAssetSourceTask();
    activeClient_ = client;
    activeCapabilities_ = capabilities;
    activeTrack_ = track;
    activeAllowsPublicFallback_ = true;
    activeTranscode_.reset();
    activeProfiledTranscode_.reset();
    // A track of the queue itself keeps the queue as it is: replacing it
    // with its own tracks would switch repeat and shuffle off at every
    // advance.
    if (installQueue) queue_.replace(context, index);

    const bool exclusive =
        !forceStandard && directOutputEnabled_ &&
        (isExclusiveLosslessCandidate(track) ||
         (track.sourceFormat && isDSDFormat(track.sourceFormat->codec)));
    if (exclusive) {
        if (backend_ == standardBackend_) standardBackend_->stop();
        activateBackend(exclusiveBackend_);
        exclusiveFallback_ = ExclusiveFallbackRecord{track, fileURL, context, index, client, capabilities};
    } else {
        if (backend_ == exclusiveBackend_) exclusiveBackend_->stop();
        activateBackend(standardBackend_);
        exclusiveFallback_.reset();
    }

    const auto lease = session_.begin(track.id);
    const ResolvedDelivery delivery{DeliveryKind::offline, SeekStrategy::localFile, TransportStrategy::localFileURL,
                                    0, 0};
    if (session_.isCurrent(lease) && session_.deliveryGeneration() == 0) session_.markBuffering(delivery, lease);
    cancelOfflineSourceTask();

    if (exclusive && resolveExclusiveSource) {
        auto cancelled = std::make_shared<bool>(false);
        offlineSourceTask_ = cancelled;
        later([track, fileURL, lease, epoch, cancelled](PlaybackCoordinator& c) {
            c.runExclusiveLocalSource(track, fileURL, lease, epoch, cancelled);
        });
        return;
    }
    backend_->loadLocalFile(fileURL);
    loadedStart_ = lease.generation.session;
    later([lease, epoch, startPosition](PlaybackCoordinator& c) {
        c.commitAfterLocalLoad(lease, epoch, startPosition);
    });
}

void PlaybackCoordinator::awaitFirstTimelinePCM(double localTime, double timelineOrigin, const Lease& lease,
                                                PlaybackExecutionEpoch epoch, std::function<void(FirstAudio)> then) {
    backend_->prepareFirstTimelinePCM(
        localTime, [weakSelf = weak(), localTime, timelineOrigin, lease, epoch, then](TimelinePreparation prepared) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!prepared.succeeded()) return then(FirstAudio{0, prepared.error});
            const auto accepted = self->acceptedEpoch(self->backend_.get());
            if (!(epoch == self->execution_.current()) || !self->session_.isCurrent(lease) || !accepted ||
                !(*accepted == epoch)) {
                runtimeLog("playback", "execution=" + std::to_string(epoch.value) +
                                           " state=stale-first-pcm-dropped localTime=" + fixed3(localTime));
                return then(FirstAudio{0, std::make_exception_ptr(PlaybackTransactionError::superseded())});
            }
            const double position = prepared.startPosition + timelineOrigin;
            then(FirstAudio{std::isfinite(position) && position > 0 ? position : 0, nullptr});
        });
}

void PlaybackCoordinator::resumeAtFirstAudio(const Lease& lease, double mediaPosition) {
    if (!session_.isCurrent(lease)) return;
    const auto generation = lease.generation.session;
    if (pausedStart_ == generation && announcedStart_ != generation) return holdAtFirstAudio(lease, mediaPosition);
    heldFirstAudio_.reset();
    backend_->play();
    // The session adds its delivery's timeline origin to what it is given;
    // the first-audio wait already answers a position on the track's
    // timeline, so the origin is taken off here to count it once.
    const auto& delivery = session_.snapshot().delivery;
    const double origin = delivery ? delivery->deliveryTimelineOrigin : 0;
    const DeliveryKind kind = delivery ? delivery->kind : DeliveryKind::offline;
    session_.markPlaying(lease, mediaPosition - origin);
    // Sound starts here, whatever started it (a stream's or a local file's
    // commit, a seek that took over a start, a reopen): the desktop is told
    // now what plays, where, and that it plays.
    if (!activeTrack_) return;
    const Track track = *activeTrack_;
    publishEntryOf(track);
    setNowPlayingState(NowPlayingPlaybackState::playing);
    // The attempt's first sound is its start, once: the owner publishes the
    // whole entry, the bar's text and the scrobble timer from it.
    if (std::exchange(announcedStart_, lease.generation.session) == lease.generation.session) return;
    if (onPlaybackStarted) onPlaybackStarted(track, kind);
}

void PlaybackCoordinator::holdAtFirstAudio(const Lease& lease, double mediaPosition) {
    // The user paused this start: it is ready and stays silent. It is
    // announced (to the owner, and as "Playing") once Play sounds it.
    backend_->pause();
    const auto& delivery = session_.snapshot().delivery;
    session_.markPaused(lease, mediaPosition - (delivery ? delivery->deliveryTimelineOrigin : 0));
    heldFirstAudio_ = HeldFirstAudio{lease, mediaPosition};
    if (activeTrack_) publishEntryOf(*activeTrack_);
    setNowPlayingState(NowPlayingPlaybackState::paused);
    setPlaybackCritical(false);
}

void PlaybackCoordinator::publishEntryOf(const Track& track) {
    if (!environment_.nowPlaying) return;
    // The owner may already have published the full entry of this track
    // (artist, album, cover); it stays. An entry of another track is
    // replaced; its cover stays only when it is this track's album's, never
    // another album's.
    auto current = environment_.nowPlaying->info();
    NowPlayingInfo info = current && current->trackID == track.id ? *current : NowPlayingInfo{};
    if (current && !info.artwork && current->artwork &&
        current->artwork->identifier == NowPlayingArtwork::identifierOfAlbum(track.serverID, track.albumID))
        info.artwork = current->artwork;
    info.title = track.title;
    info.trackID = track.id;
    info.albumIdentifier = NowPlayingArtwork::identifierOfAlbum(track.serverID, track.albumID);
    if (!info.durationSeconds) info.durationSeconds = knownLength(track.duration);
    stampElapsedTime(info);
    environment_.nowPlaying->setInfo(std::move(info));
}

std::optional<Track> PlaybackCoordinator::sessionTrack() const {
    const auto& id = session_.snapshot().trackID;
    if (!id) return std::nullopt;
    if (activeTrack_ && activeTrack_->id == *id) return activeTrack_;
    if (auto queued = queue_.currentTrack(); queued && queued->id == *id) return queued;
    return std::nullopt;
}

void PlaybackCoordinator::endTrack(TrackEnd end, const std::string& message, std::optional<Lease> lease) {
    switch (end) {
        case TrackEnd::replaced: {
            playStartsOver_ = false;
            // What sounded is over; the new track says "Playing" only once
            // it sounds. The entry shown stays until the new one goes out,
            // standing where the old track stopped.
            if (!environment_.nowPlaying ||
                environment_.nowPlaying->playbackState() != NowPlayingPlaybackState::playing)
                break;
            if (auto info = environment_.nowPlaying->info()) {
                if (info->trackID == session_.snapshot().trackID) info->elapsedSeconds = session_.snapshot().mediaPosition;
                info->playbackRate = 0.0;
                environment_.nowPlaying->setInfo(std::move(info));
            }
            setNowPlayingState(NowPlayingPlaybackState::paused);
            break;
        }
        case TrackEnd::ended:
            backend_->stop();
            activateBackend(standardBackend_);
            exclusiveFallback_.reset();
            playStartsOver_ = true;
            // The track, position and delivery stay; only "playing" would be
            // a lie once the backend has stopped. Played to its end, the
            // track starts from its top when a later launch restores the
            // queue.
            session_.pauseAtEnd();
            publishElapsedTime(false);
            setNowPlayingState(NowPlayingPlaybackState::paused);
            scheduler_.setPlaybackCritical(false);
            break;
        case TrackEnd::failed: {
            const auto& snapshot = session_.snapshot();
            // A failure that travelled a fallback may arrive twice; the
            // track has ended once.
            if (playStartsOver_ && snapshot.state == PlaybackSession::State::failed) return;
            const auto held = lease ? lease : session_.currentAudioLease();
            if (!held || !session_.isCurrent(*held)) return;
            // A local file Direct Output could not start or move is not
            // lost: it plays on the standard backend (the backend's own
            // report of the failure, which may follow, finds it there).
            if (replayLocalFileOnStandard()) return;
            // Nothing plays this track now: no item stays loaded (an earlier
            // track's included), and Direct Output gives its device back.
            // The place is read before the backend lets go of its item.
            rememberFailedPlace();
            backend_->stop();
            activateBackend(standardBackend_);
            exclusiveFallback_.reset();
            remoteExclusiveFallback_.reset();
            playStartsOver_ = true;
            session_.fail(withoutURLQueries(message), *held);
            const auto track = sessionTrack();
            if (track) publishEntryOf(*track);
            setNowPlayingState(NowPlayingPlaybackState::paused);
            // Downloads, sync and artwork may go on until the user plays
            // something again.
            scheduler_.setPlaybackCritical(false);
            publishTransportAvailability();
            if (track && onPlaybackFailed) onPlaybackFailed(*track);
            return;
        }
        case TrackEnd::halted: {
            // A start or seek under way ends here too: its steps find their
            // lease stale, and the backend's stop cancels its preparation.
            dropPendingSkips();
            pendingRemoteSeek_.reset();
            releaseItemForNewAttempt();
            pausedStart_ = -1;
            heldFirstAudio_.reset();
            startTarget_.reset();
            session_.stopAtStart();
            if (const auto track = sessionTrack()) publishEntryOf(*track);
            setNowPlayingState(NowPlayingPlaybackState::stopped);
            scheduler_.setPlaybackCritical(false);
            break;
        }
        case TrackEnd::stopped:
            playStartsOver_ = false;
            if (environment_.nowPlaying) environment_.nowPlaying->setInfo(std::nullopt);
            setNowPlayingState(NowPlayingPlaybackState::stopped);
            setPlaybackCritical(false);
            break;
    }
    publishTransportAvailability();
}

void PlaybackCoordinator::runExclusiveLocalSource(const Track& track, const std::filesystem::path& fileURL,
                                                  const Lease& lease, PlaybackExecutionEpoch epoch,
                                                  std::shared_ptr<bool> cancelled) {
    auto hook = resolveExclusiveSource;
    if (!hook) return;
    hook(track, [weakSelf = weak(), fileURL, lease, epoch, cancelled](std::shared_ptr<PCMSource> source) {
        auto self = weakSelf.lock();
        if (!self) return;
        const std::string execution = "execution=" + std::to_string(epoch.value);
        if (*cancelled || !(epoch == self->execution_.current()) || !self->session_.isCurrent(lease)) {
            runtimeLog("playback", execution + " state=stale-source-dropped");
            return;
        }
        auto loadItself = [fileURL, lease, epoch](PlaybackCoordinator& c) {
            c.backend_->loadLocalFile(fileURL);
            c.loadedStart_ = lease.generation.session;
            c.later([lease, epoch](PlaybackCoordinator& next) {
                next.commitAfterLocalLoad(lease, epoch);
            });
        };
        if (!source || !self->backend_->startPCMSource(source)) return loadItself(*self);
        self->loadedStart_ = lease.generation.session;
        auto afterFirstAudio = [weakSelf, lease, execution, loadItself](FirstAudio first) {
            auto c = weakSelf.lock();
            if (!c) return;
            if (!first.error) return c->resumeAtFirstAudio(lease, first.position);
            if (isSupersededAttempt(first.error)) {
                runtimeLog("playback", execution + " state=superseded-before-commit");
                return;
            }
            runtimeLog("playback", execution + " state=source-not-ready reason=" + playbackErrorText(first.error));
            loadItself(*c);
        };
        self->awaitFirstTimelinePCM(self->requestedStart(lease).value_or(0), 0, lease, epoch, afterFirstAudio);
    });
}

void PlaybackCoordinator::commitAfterLocalLoad(const Lease& lease, PlaybackExecutionEpoch epoch,
                                               double startPosition) {
    // This runs a turn after the load: a newer attempt or seek may have
    // taken the backend meanwhile (a load Direct Output refused at once has
    // already been replayed on the standard backend), and a wait begun now
    // would cancel its.
    if (!(epoch == execution_.current()) || !session_.isCurrent(lease)) {
        runtimeLog("playback", "execution=" + std::to_string(epoch.value) + " state=superseded-before-commit");
        return;
    }
    // A seek made during the start moves where it begins.
    awaitFirstTimelinePCM(requestedStart(lease).value_or(startPosition), 0, lease, epoch,
                          [weakSelf = weak(), lease, epoch](FirstAudio first) {
        auto self = weakSelf.lock();
        if (!self) return;
        const std::string execution = "execution=" + std::to_string(epoch.value);
        if (!first.error) return self->resumeAtFirstAudio(lease, first.position);
        if (isSupersededAttempt(first.error)) {
            runtimeLog("playback", execution + " state=superseded-before-commit");
            return;
        }
        const auto reason = playbackErrorText(first.error);
        runtimeLog("playback", execution + " state=offline-not-ready reason=" + reason);
        self->endTrack(TrackEnd::failed, reason, lease);
    });
}

void PlaybackCoordinator::failStart(const Track& track, const std::optional<std::vector<Track>>& context,
                                    std::int64_t index, const std::string& message) {
    endTrack(TrackEnd::replaced);
    execution_.begin();
    cancelOfflineSourceTask();
    cancelAssetSourceTask();
    if (context) queue_.replace(*context, index);
    activeTrack_ = track;
    const auto lease = session_.begin(track.id);
    endTrack(TrackEnd::failed, message, lease);
}

void PlaybackCoordinator::playQueueTrack(const Track& track, const std::optional<NavidromeClient>& client,
                                         const std::optional<ServerCapabilities>& capabilities, Done done,
                                         std::optional<double> startPosition) {
    auto streamOrFail = [track, client, capabilities, startPosition](PlaybackCoordinator& c, Done finished) {
        if (client && capabilities) {
            c.playStream(track, *client, *capabilities, startPosition, true, false, std::move(finished));
            return;
        }
        runtimeLog("playback", "track=" + track.id + " source=unavailable reason=not-downloaded-and-no-server");
        c.endTrack(TrackEnd::replaced);
        c.activeTrack_ = track;
        const auto lease = c.session_.begin(track.id);
        const std::string text =
            c.environment_.connectFirstText
                ? c.environment_.connectFirstText()
                : std::string(NadrelLocalizationState::shared().text(NadrelText::connectFirstToPlay));
        c.endTrack(TrackEnd::failed, text, lease);
        if (finished) finished();
    };
    if (!resolveOfflineFile) return streamOrFail(*this, std::move(done));
    const auto queued = queue_.currentTrack();
    resolveOfflineFile(track, [weakSelf = weak(), track, client, capabilities, streamOrFail, done, startPosition,
                               generation = session_.sessionGeneration(), connection = connectionGeneration_,
                               queued = queued && queued->id == track.id](OfflineFileAnswer found) {
        auto self = weakSelf.lock();
        if (!self) return;
        // The owner answered after a wait: a newer start (the user's play)
        // or a new or cleared queue may have taken over, and this step must
        // not take it back. A seek of the track still playing is no start:
        // the step stays due.
        const auto current = self->queue_.currentTrack();
        if (generation != self->session_.sessionGeneration() || (queued && (!current || current->id != track.id))) {
            runtimeLog("playback", "track=" + track.id + " state=superseded-during-resolve");
            if (done) done();
            return;
        }
        // The owner connected or forgot its server while the copy was looked
        // for: the step starts over with the connection of now.
        if (connection != self->connectionGeneration_)
            return self->playQueueTrack(track, self->attemptClient(), self->attemptCapabilities(), done,
                                        startPosition);
        // The downloaded copy is this track: one that cannot be played fails
        // in sight, as the same copy played from the album does, rather than
        // becoming a stream the server may not serve.
        if (found.failure) {
            self->failStart(track, std::nullopt, 0, *found.failure);
            if (done) done();
            return;
        }
        if (const auto& file = found.file) {
            runtimeLog("playback", "track=" + track.id + " source=offline-committed reason=queue-source-resolution");
            self->playFileAttempt(track, *file, self->queue_.canonicalTracks(),
                                  self->queue_.currentIndex().value_or(0), client, capabilities, false, false,
                                  startPosition.value_or(0));
            if (done) done();
            return;
        }
        streamOrFail(*self, done);
    });
}

void PlaybackCoordinator::handleEndOfTrack(Done done) {
    const auto current = queue_.currentTrack();
    const std::string from = current ? current->id : "none";
    const auto nextTrack = queue_.advance(true, true);
    if (!nextTrack) {
        runtimeLog("queue", "action=end no-next current=" + from + " count=" +
                                std::to_string(queue_.canonicalTracks().size()) + " repeat=" +
                                repeatName(queue_.repeatMode()));
        endTrack(TrackEnd::ended);
        if (done) done();
        return;
    }
    runtimeLog("queue", "action=end advance from=" + from + " to=" + nextTrack->id +
                            " index=" + std::to_string(queue_.currentIndex().value_or(-1)));
    playQueueTrack(*nextTrack, attemptClient(), attemptCapabilities(), [weakSelf = weak(), track = *nextTrack, done] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->session_.snapshot().state == PlaybackSession::State::playing && self->onAutomaticTrackStarted)
            self->onAutomaticTrackStarted(track);
        if (done) done();
    });
}

void PlaybackCoordinator::handleStall() {
    const auto snapshot = session_.snapshot();
    if (!snapshot.trackID) return;
    const auto g = snapshot.delivery ? snapshot.delivery->generation : 0;
    if (backend_ == exclusiveBackend_) {
        if (stallRecoveryInFlight_) return;
        stallRecoveryInFlight_ = true;
        runtimeLog("playback", "generation=" + std::to_string(g) + " state=stalled action=reopen-source position=" +
                                   fixed3(snapshot.mediaPosition));
        later([position = snapshot.mediaPosition](PlaybackCoordinator& c) {
            c.seek(position, [weakSelf = c.weak()](bool) {
                if (auto self = weakSelf.lock()) self->stallRecoveryInFlight_ = false;
            });
        });
        return;
    }
    recoverStandardStall();
}

void PlaybackCoordinator::recoverStandardStall() {
    const auto snapshot = session_.snapshot();
    const auto g = snapshot.delivery ? snapshot.delivery->generation : 0;
    // Only a track that sounds can stall; a start or a seek that waits for
    // its first audio has its own end (its preparation answers or fails),
    // and reloading the item under it would cancel it.
    if (stallRecoveryInFlight_ || snapshot.state != PlaybackSession::State::playing || !snapshot.delivery) return;
    const auto& trackID = *snapshot.trackID;
    const double position = snapshot.mediaPosition;
    auto finished = [weakSelf = weak()] {
        if (auto self = weakSelf.lock()) self->stallRecoveryInFlight_ = false;
    };
    // Asking a pipeline stuck in a read or a seek to play changes nothing:
    // the item is opened again where it stood. A server transcode opens a
    // new stream there; a file or the original file is loaded again and
    // moved there. When that fails, the track ends as any failed track.
    if (snapshot.delivery->kind == DeliveryKind::transcoded) {
        std::function<void(PlaybackCoordinator&)> reopen;
        if (activeProfiledTranscode_ && activeProfiledTranscode_->trackID == trackID)
            reopen = [record = *activeProfiledTranscode_, finished](PlaybackCoordinator& c) {
                c.reopenProfiledTranscode(record.trackID, record.intent, record.client, std::nullopt, finished);
            };
        else if (activeTranscode_ && activeTranscode_->trackID == trackID)
            reopen = [record = *activeTranscode_, finished](PlaybackCoordinator& c) {
                c.reopenTranscodeSession(record.trackID, record.client, finished);
            };
        if (!reopen) return;
        stallRecoveryInFlight_ = true;
        runtimeLog("playback", "generation=" + std::to_string(g) + " state=stalled action=reopen-stream position=" +
                                   fixed3(position));
        return later(std::move(reopen));
    }
    stallRecoveryInFlight_ = true;
    runtimeLog("playback", "generation=" + std::to_string(g) + " state=stalled action=reopen-item position=" +
                               fixed3(position));
    later([generation = session_.sessionGeneration(), position, finished](PlaybackCoordinator& c) {
        // A newer attempt or a stop took over meanwhile: nothing of this
        // track is left to reopen.
        if (c.session_.sessionGeneration() != generation || c.backend_ != c.standardBackend_ ||
            c.session_.snapshot().state != PlaybackSession::State::playing)
            return finished();
        if (!c.backend_->reopenItem()) {
            c.backend_->play();
            return finished();
        }
        // The seek prepares the new item at the position and says "playing"
        // there, or ends the track as failed when it cannot.
        c.seek(position, [finished](bool) { finished(); });
    });
}

}  // namespace nadrel
