#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/Redaction.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryOrdering.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Platform/Concurrency/TaskPool.hpp"

#include <algorithm>
#include <cmath>
#include <regex>
#include <utility>

namespace nadrel {

namespace {

std::int64_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::trunc(std::min(seconds, 1e15)));
}

}  // namespace

std::string withoutURLQueries(const std::string& text) {
    // A URL's query may carry the login (u), token (t) and salt (s); the
    // address up to the query stays, as it helps reading the message.
    static const std::regex query(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s?#"']*)\?[^\s#"']*)");
    return redactSecrets(std::regex_replace(text, query, "$1"));
}

std::optional<double> knownLength(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.001) return std::nullopt;
    return seconds;
}

std::string playbackErrorText(const std::exception_ptr& error) {
    if (!error) return "Playback item failed.";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return withoutURLQueries(e.what());
    } catch (...) {
        return "Playback item failed.";
    }
}

std::shared_ptr<PlaybackCoordinator> PlaybackCoordinator::create(Environment environment) {
    std::shared_ptr<PlaybackCoordinator> coordinator(new PlaybackCoordinator(std::move(environment)));
    coordinator->wire();
    return coordinator;
}

PlaybackCoordinator::PlaybackCoordinator(Environment environment)
    : environment_(std::move(environment)),
      main_(*environment_.main),
      scheduler_(*environment_.scheduler),
      session_(*environment_.settings, *environment_.mediaClock),
      queue_(*environment_.settings, PlaybackQueue::kPersistenceKey, environment_.random),
      standardBackend_(environment_.standardBackend),
      exclusiveBackend_(environment_.exclusiveBackend),
      backend_(standardBackend_),
      streamingPolicy_(sorvan::SVStreamingPolicy::defaultPolicy()) {
    directOutputEnabled_ = environment_.settings->boolValue(kDirectOutputEnabledKey).value_or(false);
    if (!environment_.runBlocking) {
        environment_.runBlocking = [](std::function<void()> work) {
            TaskPool::shared().submit([work = std::move(work)](std::stop_token) { work(); });
        };
    }
}

// The backend callbacks hold the coordinator weakly and do nothing once it
// is gone; the sleep and wake observation ends with its token.
PlaybackCoordinator::~PlaybackCoordinator() {
    // A source still opening on a worker waits on the server: it gives up
    // now, so the worker is free and quitting does not wait for the server.
    assetSourceTask_.request_stop();
}

void PlaybackCoordinator::wire() {
    auto weakSelf = weak();
    if (environment_.networkMonitor) {
        networkContext_ = environment_.networkMonitor->context();
        networkContextObservation_ = environment_.networkMonitor->observe([weakSelf](sorvan::SVStreamNetworkContext c) {
            if (auto self = weakSelf.lock()) self->networkContext_ = c;
        });
    }
    if (auto commands = environment_.remoteCommands) {
        commands->addHandler(RemoteCommand::play, [weakSelf] {
            if (auto self = weakSelf.lock()) self->playFromRemoteCommand();
            return true;
        });
        commands->addHandler(RemoteCommand::pause, [weakSelf] {
            if (auto self = weakSelf.lock()) self->pauseFromRemoteCommand();
            return true;
        });
        commands->addHandler(RemoteCommand::nextTrack, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->later([](PlaybackCoordinator& c) {
                    if (c.activeClient_) c.next(c.activeClient_);
                });
            return true;
        });
        commands->addHandler(RemoteCommand::previousTrack, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->later([](PlaybackCoordinator& c) {
                    if (c.activeClient_ && c.queue_.currentTrack()) c.previous(c.activeClient_);
                });
            return true;
        });
        commands->addSeekHandler([weakSelf](double target) {
            auto self = weakSelf.lock();
            if (!self || !self->session_.snapshot().trackID) return false;
            self->requestSeek(target);
            return true;
        });
        commands->addHandler(RemoteCommand::stop, [weakSelf] {
            if (auto self = weakSelf.lock()) self->stopFromRemoteCommand();
            return true;
        });
    }
    queue_.setTransportObserver([weakSelf] {
        if (auto self = weakSelf.lock()) self->publishTransportAvailability();
    });
    session_.setTransportObserver([weakSelf] {
        if (auto self = weakSelf.lock()) self->publishTransportAvailability();
    });
    publishTransportAvailability();
    installBackendCallbacks(standardBackend_);
    installBackendCallbacks(exclusiveBackend_);
    stamp(standardBackend_.get(), execution_.current());
    stamp(exclusiveBackend_.get(), execution_.current());
    outputStatus_ = standardBackend_->outputStatus();
    if (environment_.sleepWake) {
        sleepWakeObservation_ = environment_.sleepWake->observe(
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->later([](PlaybackCoordinator& c) { c.handleWillSleep(); });
            },
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->later([](PlaybackCoordinator& c) { c.handleDidWake(); });
            });
    }
}

void PlaybackCoordinator::later(std::function<void(PlaybackCoordinator&)> fn) {
    main_.post([weakSelf = weak(), fn = std::move(fn)] {
        if (auto self = weakSelf.lock()) fn(*self);
    });
}

void PlaybackCoordinator::installBackendCallbacks(const std::shared_ptr<NadrelPlaybackBackend>& backend) {
    auto weakSelf = weak();
    std::weak_ptr<NadrelPlaybackBackend> weakBackend = backend;
    // Each guard answers the coordinator when the report counts.
    auto accepted = [weakSelf, weakBackend]() -> std::shared_ptr<PlaybackCoordinator> {
        auto self = weakSelf.lock();
        auto reporter = weakBackend.lock();
        if (!self || !reporter || !self->acceptedEpoch(reporter.get())) return nullptr;
        return self;
    };
    auto active = [weakSelf, weakBackend]() -> std::shared_ptr<PlaybackCoordinator> {
        auto self = weakSelf.lock();
        auto reporter = weakBackend.lock();
        if (!self || !reporter || reporter != self->backend_) return nullptr;
        return self;
    };
    backend->onItemFailure = [accepted](std::exception_ptr error) {
        if (auto self = accepted()) self->handleItemFailure(std::move(error));
    };
    backend->onPlaybackStall = [accepted] {
        if (auto self = accepted()) self->handleStall();
    };
    backend->onTimeUpdate = [accepted](double seconds) {
        if (auto self = accepted()) {
            self->session_.updatePosition(seconds);
            self->publishBackendLength();
        }
    };
    backend->onOutputStatusChanged = [active](const PlaybackOutputStatus& status) {
        auto self = active();
        if (!self) return;
        self->outputStatus_ = status;
        if (status.isExclusivePCM()) self->lastDirectOutputFailure_.reset();
    };
    backend->onSignalPathChanged = [active](const std::optional<PlaybackSignalPath>& path) {
        if (auto self = active()) self->signalPath_ = path;
    };
    backend->onPlaybackEnded = [weakSelf, accepted] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->main_.post([accepted] {
            if (auto current = accepted()) current->handleEndOfTrack({});
        });
    };
}

void PlaybackCoordinator::stamp(const NadrelPlaybackBackend* backend, PlaybackExecutionEpoch epoch) {
    backendEpoch_[backend] = epoch;
}

std::optional<PlaybackExecutionEpoch> PlaybackCoordinator::backendEpoch(const NadrelPlaybackBackend* backend) const {
    const auto it = backendEpoch_.find(backend);
    if (it == backendEpoch_.end()) return std::nullopt;
    return it->second;
}

std::optional<PlaybackExecutionEpoch> PlaybackCoordinator::acceptedEpoch(const NadrelPlaybackBackend* reporter) const {
    if (!reporter || reporter != backend_.get()) return std::nullopt;
    const auto stamped = backendEpoch(reporter);
    if (!stamped || !(*stamped == execution_.current())) return std::nullopt;
    return stamped;
}

void PlaybackCoordinator::activateBackend(const std::shared_ptr<NadrelPlaybackBackend>& backend) {
    backend_ = backend;
    stamp(backend.get(), execution_.current());
    outputStatus_ = backend->outputStatus();
}

void PlaybackCoordinator::setPlaybackCritical(bool critical) {
    // The scheduler is an actor whose call never blocks for long; it is
    // told from a later main-thread turn so no caller waits on it.
    later([critical](PlaybackCoordinator& c) { c.scheduler_.setPlaybackCritical(critical); });
}

void PlaybackCoordinator::setNowPlayingState(NowPlayingPlaybackState state) {
    if (environment_.nowPlaying) environment_.nowPlaying->setPlaybackState(state);
}

void PlaybackCoordinator::playFromRemoteCommand() {
    if (session_.snapshot().trackID) return resume();
    // After a launch the queue is back but nothing is loaded.
    if (playStoredQueue) return playStoredQueue();
    playCurrentQueueTrack();
}

void PlaybackCoordinator::playCurrentQueueTrack() {
    if (const auto track = queue_.currentTrack()) playQueueTrack(*track, attemptClient(), attemptCapabilities());
}

void PlaybackCoordinator::resume() {
    const auto& snapshot = session_.snapshot();
    if (!snapshot.trackID) return;
    if (playStartsOver_ || snapshot.state == PlaybackSession::State::failed) {
        // The session says "playing" once this attempt has sound, not before.
        if (playStartsOver_ && restartAt_ && restartAt_->sessionGeneration == session_.sessionGeneration() &&
            restartAt_->trackID == *snapshot.trackID)
            return playCurrentQueueTrackFrom(restartAt_->position);
        // A track that failed mid-way goes on where its sound stopped.
        if (const auto track = queue_.currentTrack())
            if (const auto place = takeFailedPlace(*track))
                return playQueueTrack(*track, attemptClient(), attemptCapabilities(), {}, place);
        return playCurrentQueueTrack();
    }
    const auto generation = session_.sessionGeneration();
    if (announcedStart_ != generation) {
        // A start is under way and has not sounded: its first audio says
        // "Playing". A pause of it is taken back; when it came while paused,
        // it sounds now.
        const bool held = std::exchange(pausedStart_, -1) == generation;
        if (heldFirstAudio_ && heldFirstAudio_->lease.generation.session == generation) {
            const auto ready = *std::exchange(heldFirstAudio_, std::nullopt);
            setPlaybackCritical(true);
            return resumeAtFirstAudio(ready.lease, ready.mediaPosition);
        }
        if (held) setPlaybackCritical(true);
        // A backend that holds the new item may go on at once; one still
        // holding the previous track's item must not sound it.
        if (loadedStart_ == generation) backend_->play();
        return;
    }
    backend_->play();
    session_.resume(backend_->currentTime());
    setNowPlayingState(NowPlayingPlaybackState::playing);
    publishElapsedTime(false);
    setPlaybackCritical(true);
}

void PlaybackCoordinator::pauseFromRemoteCommand() {
    // Already paused with nothing loaded; pausing again would store the
    // end of the track as where to resume it.
    if (playStartsOver_) return;
    if (startUnderWay()) return holdStart();
    backend_->pause();
    session_.pause();
    publishElapsedTime(false);
    setNowPlayingState(NowPlayingPlaybackState::paused);
    setPlaybackCritical(false);
}

void PlaybackCoordinator::stopFromRemoteCommand() {
    if (!session_.snapshot().trackID) return;
    endTrack(TrackEnd::halted);
}

bool PlaybackCoordinator::startUnderWay() const {
    const auto& snapshot = session_.snapshot();
    return snapshot.trackID && !playStartsOver_ && snapshot.state != PlaybackSession::State::failed &&
           snapshot.state != PlaybackSession::State::playing && announcedStart_ != session_.sessionGeneration();
}

void PlaybackCoordinator::holdStart() {
    pausedStart_ = session_.sessionGeneration();
    // Silence now, whatever the backend holds: the new item, or the
    // previous track's while the new one is still being opened.
    backend_->pause();
    setNowPlayingState(NowPlayingPlaybackState::paused);
    setPlaybackCritical(false);
}

std::optional<double> PlaybackCoordinator::requestedStart(const Lease& lease) const {
    if (startTarget_ && startTarget_->first == lease.generation.session) return startTarget_->second;
    return std::nullopt;
}

std::string PlaybackCoordinator::profiledStreamURL(const ProfiledTranscodeRecord& record, double offset) {
    const auto& requested = record.intent.requested;
    if (requested.format == sorvan::SVStreamingFormat::original) return record.client.rawStreamURL(record.trackID);
    if (!requested.bitrateKbps || *requested.bitrateKbps < 1)
        throw NavidromeError::semantic(std::nullopt, "A transcoded stream needs a bitrate.");
    NavidromeParameters parameters{
        {"id", record.trackID},
        {"format", requested.format == sorvan::SVStreamingFormat::mp3 ? "mp3" : "opus"},
        {"maxBitRate", std::to_string(*requested.bitrateKbps)},
    };
    if (offset > 0) parameters["timeOffset"] = std::to_string(wholeSeconds(offset));
    return record.client.endpointURL("stream.view", parameters);
}

std::string PlaybackCoordinator::transcodeSessionURL(const TranscodeRecord& record, double offset) {
    return record.client.endpointURL("getTranscodeStream.view", {{"mediaId", record.trackID},
                                                                 {"mediaType", "song"},
                                                                 {"offset", std::to_string(wholeSeconds(offset))},
                                                                 {"transcodeParams", record.params}});
}

// --- queue actions and transport --------------------------------------------

void PlaybackCoordinator::replaceQueue(const std::vector<Track>& tracks, std::int64_t startIndex,
                                       const NavidromeClient& client, const ServerCapabilities& capabilities,
                                       Done done) {
    auto sorted = tracks;
    sortTracksInAlbumOrder(sorted);
    std::int64_t position = 0;
    if (!tracks.empty()) {
        const bool inRange = startIndex >= 0 && startIndex < static_cast<std::int64_t>(tracks.size());
        const auto& start = tracks[inRange ? static_cast<std::size_t>(startIndex) : 0];
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (sorted[i].id == start.id) {
                position = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    dropPendingSkips();
    queue_.replace(sorted, position);
    runtimeLog("queue", "action=replace tracks=" + std::to_string(sorted.size()) + " start=" +
                            std::to_string(position) + " repeat=off");
    if (const auto track = queue_.currentTrack()) {
        playStream(*track, client, capabilities, std::nullopt, true, false, std::move(done));
    } else if (done) {
        done();
    }
}

void PlaybackCoordinator::next(const std::optional<NavidromeClient>& client, Done done) {
    skip(SkipKind::next, 0, client, std::move(done));
}

void PlaybackCoordinator::previous(const std::optional<NavidromeClient>& client, Done done) {
    skip(SkipKind::previous, 0, client, std::move(done));
}

void PlaybackCoordinator::select(std::int64_t index, const std::optional<NavidromeClient>& client, Done done) {
    skip(SkipKind::select, index, client, std::move(done));
}

void PlaybackCoordinator::skip(SkipKind kind, std::int64_t index, const std::optional<NavidromeClient>& client,
                               Done done) {
    // A burst of skips (a held key, a misbehaving media-key daemon) would
    // otherwise start an attempt per skip, each superseding the last while
    // it still asks the server and loads a backend, and write the queue out
    // at every step.
    if (skipAttemptStarting_) {
        switch (kind) {
            case SkipKind::next: pendingSkipSteps_ += 1; break;
            case SkipKind::previous: pendingSkipSteps_ -= 1; break;
            case SkipKind::select:
                pendingSelect_ = index;
                pendingSkipSteps_ = 0;
                break;
        }
        skipPending_ = true;
        if (client) pendingSkipClient_ = client;
        if (done) pendingSkipDone_.push_back(std::move(done));
        return;
    }
    std::optional<Track> track;
    switch (kind) {
        case SkipKind::next: track = queue_.advance(true, false); break;
        case SkipKind::previous: track = queue_.advance(false, false); break;
        case SkipKind::select: track = queue_.select(index); break;
    }
    if (!track) {
        if (done) done();
        return;
    }
    startSkipAttempt(*track, client, std::move(done));
}

void PlaybackCoordinator::startSkipAttempt(const Track& track, std::optional<NavidromeClient> client, Done done) {
    skipAttemptStarting_ = true;
    const auto generation = skipGeneration_;
    const auto index = queue_.currentIndex();
    // The owner's connection, once it told one, is the only one a skip uses.
    const auto attempt = connectionKnown_ ? attemptClient() : activeClient_ ? activeClient_ : client;
    playQueueTrack(track, attempt, attemptCapabilities(),
                   [weakSelf = weak(), generation, index, client, done = std::move(done)] {
        auto self = weakSelf.lock();
        if (self && self->skipGeneration_ == generation) {
            self->skipAttemptStarting_ = false;
            if (self->skipPending_) {
                self->skipPending_ = false;
                auto waiting = std::move(self->pendingSkipDone_);
                self->pendingSkipDone_.clear();
                const auto pendingClient = self->pendingSkipClient_ ? self->pendingSkipClient_ : client;
                self->pendingSkipClient_.reset();
                const auto select = std::exchange(self->pendingSelect_, std::nullopt);
                const auto steps = std::exchange(self->pendingSkipSteps_, 0);
                Done all = [waiting = std::move(waiting)] {
                    for (const auto& finished : waiting) finished();
                };
                if (select) self->queue_.select(*select);
                self->queue_.skip(steps);
                const auto current = self->queue_.currentTrack();
                if (current && self->queue_.currentIndex() != index) {
                    self->startSkipAttempt(*current, pendingClient, std::move(all));
                } else {
                    all();
                }
            }
        }
        if (done) done();
    });
}

void PlaybackCoordinator::dropPendingSkips() {
    skipGeneration_ += 1;
    skipAttemptStarting_ = false;
    skipPending_ = false;
    pendingSkipSteps_ = 0;
    pendingSelect_.reset();
    pendingSkipClient_.reset();
    auto waiting = std::move(pendingSkipDone_);
    pendingSkipDone_.clear();
    for (const auto& finished : waiting) finished();
}

TransportAvailability PlaybackCoordinator::transportAvailability() const {
    TransportAvailability availability;
    const bool loaded = session_.snapshot().trackID.has_value();
    // A seek moves a loaded item; after the end of the queue or a failure
    // there is none.
    availability.canSeek = loaded && !playStartsOver_;
    availability.canPlay = loaded;
    const auto& tracks = queue_.canonicalTracks();
    const auto current = queue_.currentIndex();
    // Asked at every position report: the index is checked, no track copied.
    if (!current || *current < 0 || static_cast<std::size_t>(*current) >= tracks.size()) return availability;
    availability.canPlay = true;
    // The media controls skip with the client of the attempt that played
    // last; before any (after a launch) they cannot.
    if (!activeClient_) return availability;
    if (queue_.repeatMode() == PlaybackQueue::RepeatMode::all) {
        availability.canGoNext = availability.canGoPrevious = true;
        return availability;
    }
    // Where the current entry stands in play order (the shuffle order when
    // shuffle is on).
    std::size_t position = static_cast<std::size_t>(*current);
    if (queue_.isShuffleEnabled()) {
        const auto& order = queue_.shuffleOrder();
        const auto found = std::find(order.begin(), order.end(), *current);
        if (found != order.end()) position = static_cast<std::size_t>(found - order.begin());
    }
    availability.canGoNext = position + 1 < tracks.size();
    availability.canGoPrevious = position > 0;
    return availability;
}

void PlaybackCoordinator::publishTransportAvailability() {
    if (!environment_.nowPlaying) return;
    const auto availability = transportAvailability();
    if (publishedAvailability_ == availability) return;
    publishedAvailability_ = availability;
    environment_.nowPlaying->setTransportAvailability(availability);
}

void PlaybackCoordinator::publishElapsedTime(bool jumped) {
    if (!environment_.nowPlaying) return;
    auto info = environment_.nowPlaying->info();
    if (!info) return;
    stampElapsedTime(*info);
    environment_.nowPlaying->setInfo(std::move(info));
    if (jumped) environment_.nowPlaying->positionJumped();
}

void PlaybackCoordinator::stampElapsedTime(NowPlayingInfo& info) const {
    const auto& snapshot = session_.snapshot();
    info.elapsedSeconds = snapshot.mediaPosition;
    info.playbackRate = snapshot.state == PlaybackSession::State::playing ? 1.0 : 0.0;
}

void PlaybackCoordinator::publishBackendLength() {
    if (!environment_.nowPlaying) return;
    const auto& snapshot = session_.snapshot();
    // Runs at every position report: a track that declared its length has
    // it in its entry already, so the entry (cover bytes and all) is not
    // copied to find that out.
    if (!snapshot.trackID ||
        (activeTrack_ && activeTrack_->id == *snapshot.trackID && knownLength(activeTrack_->duration)))
        return;
    auto info = environment_.nowPlaying->info();
    if (!info || info->durationSeconds || !snapshot.trackID || info->trackID != snapshot.trackID) return;
    const auto measured = backend_->duration();
    if (!measured) return;
    // The backend's item begins at the delivery's timeline origin (a
    // transcode reopened at an offset) and runs to the track's end.
    const double origin = snapshot.delivery ? snapshot.delivery->deliveryTimelineOrigin : 0;
    const auto length = knownLength(*measured + origin);
    if (!length) return;
    info->durationSeconds = length;
    // The entry goes out whole: its elapsed time as of now, not as of the
    // last pause or commit.
    stampElapsedTime(*info);
    environment_.nowPlaying->setInfo(std::move(info));
}

void PlaybackCoordinator::requestSeek(double target) {
    if (!std::isfinite(target) || target < 0) return;
    if (remoteSeekRunning_) {
        pendingRemoteSeek_ = target;
        return;
    }
    remoteSeekRunning_ = true;
    seek(target, [weakSelf = weak()](bool) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->remoteSeekRunning_ = false;
        if (const auto latest = std::exchange(self->pendingRemoteSeek_, std::nullopt)) self->requestSeek(*latest);
    });
}

void PlaybackCoordinator::stopAndClear() {
    dropPendingSkips();
    pendingRemoteSeek_.reset();
    remoteExclusiveFallback_.reset();
    cancelOfflineSourceTask();
    cancelAssetSourceTask();
    backend_->stop();
    activateBackend(standardBackend_);
    exclusiveFallback_.reset();
    queue_.clear();
    session_.reset();
    activeTrack_.reset();
    activeClient_.reset();
    activeCapabilities_.reset();
    activeTranscode_.reset();
    activeProfiledTranscode_.reset();
    endTrack(TrackEnd::stopped);
}

void PlaybackCoordinator::togglePlayPause() {
    const auto& snapshot = session_.snapshot();
    if (snapshot.state == PlaybackSession::State::playing) {
        backend_->pause();
        session_.pause();
        publishElapsedTime(false);
        setNowPlayingState(NowPlayingPlaybackState::paused);
        setPlaybackCritical(false);
    } else if (snapshot.trackID) {
        resume();
    }
}

void PlaybackCoordinator::updateNowPlayingInfo(const Track& track, const Album& album,
                                               const std::optional<NowPlayingArtwork>& artwork) {
    if (!environment_.nowPlaying) return;
    auto info = environment_.nowPlaying->info().value_or(NowPlayingInfo{});
    info.title = track.title;
    info.artist = album.artistName;
    info.albumTitle = album.title;
    stampElapsedTime(info);
    // A length the backend told for this track stands until the track changes.
    if (const auto declared = knownLength(track.duration); declared || info.trackID != track.id)
        info.durationSeconds = declared;
    info.trackID = track.id;
    info.albumIdentifier = NowPlayingArtwork::identifierOfAlbum(album.serverID, album.id);
    // Without an image the entry keeps the cover it shows only when that is
    // this album's: another album's cover would be a wrong one.
    if (artwork) info.artwork = artwork;
    else if (info.artwork && info.artwork->identifier != info.albumIdentifier)
        info.artwork.reset();
    environment_.nowPlaying->setInfo(std::move(info));
}

void PlaybackCoordinator::updateNowPlayingArtwork(const NowPlayingArtwork& artwork) {
    if (!environment_.nowPlaying) return;
    auto info = environment_.nowPlaying->info();
    // The cover is its album's, not the track's that asked for it: another
    // track of the album may have started while it loaded.
    if (!info || artwork.identifier.empty() || info->albumIdentifier != artwork.identifier ||
        info->artwork == artwork)
        return;
    info->artwork = artwork;
    environment_.nowPlaying->setInfo(std::move(info));
}

// --- sleep and wake -----------------------------------------------------------

void PlaybackCoordinator::handleWillSleep() {
    const auto snapshot = session_.snapshot();
    if (snapshot.state != PlaybackSession::State::playing || !snapshot.trackID) return;
    sleepResume_ = SleepResume{*snapshot.trackID, snapshot.mediaPosition};
    runtimeLog("playback", "sleep track=present position=" + std::to_string(wholeSeconds(snapshot.mediaPosition)));
    if (backend_ == exclusiveBackend_) {
        // Direct Output gives the device back: nothing stays loaded, so the
        // track waits paused where it was and Play starts it again there.
        return holdForNewAttempt(snapshot.mediaPosition);
    }
    backend_->pause();
    session_.pause();
    publishElapsedTime(false);
    setNowPlayingState(NowPlayingPlaybackState::paused);
    setPlaybackCritical(false);
}

void PlaybackCoordinator::handleDidWake() {
    const auto current = queue_.currentTrack();
    if (!sleepResume_ || !current || current->id != sleepResume_->trackID) return;
    const double position = sleepResume_->position;
    const auto wakeClient = attemptClient();
    if (!wakeClient || !attemptCapabilities()) {
        // Nothing here reopens the track by itself, and what a backend held
        // over the sleep may not play again: the track waits paused where it
        // slept, and Play is a new attempt from there. A later wake must not
        // start it unasked.
        sleepResume_.reset();
        const auto& snapshot = session_.snapshot();
        if (snapshot.trackID != current->id || snapshot.state != PlaybackSession::State::paused) return;
        runtimeLog("playback", "wake action=hold");
        return holdForNewAttempt(position);
    }
    sleepResume_.reset();
    runtimeLog("playback", "wake action=resume");
    later([client = *wakeClient, position](PlaybackCoordinator& c) { c.resumeAfterWake(client, position); });
}

void PlaybackCoordinator::resumeAfterWake(const NavidromeClient& client, double position) {
    const auto current = queue_.currentTrack();
    const auto capabilities = attemptCapabilities();
    if (!capabilities || !current) return;
    playQueueTrack(*current, client, capabilities, [weakSelf = weak(), position] {
        if (auto self = weakSelf.lock()) self->seek(position);
    });
}

}  // namespace nadrel
