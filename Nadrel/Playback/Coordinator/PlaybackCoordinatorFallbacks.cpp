// The ladder a failing item walks: Direct Output to the standard backend,
// one retry of a server transcode per delivery, opus to mp3 once per track,
// the public route once, then a failed session with a readable message.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/PlaybackTransactionError.hpp"

#include <cmath>
#include <utility>

namespace nadrel {

namespace {

std::int64_t wholeSecondsOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::trunc(std::min(seconds, 1e15)));
}

}  // namespace

void PlaybackCoordinator::leaveDirectOutput() {
    const auto status = exclusiveBackend_->outputStatus();
    lastDirectOutputFailure_ =
        status.unavailableReason() ? status.unavailableReason()->reason : std::string("Direct Output failed.");
    backend_->stop();
    activateBackend(standardBackend_);
}

void PlaybackCoordinator::failCurrentTrack(const std::string& message, std::int64_t sessionGeneration) {
    // A newer attempt took the session while the ladder ran (a public-route
    // attempt that failed ended its own way): it is not this failure's.
    if (session_.sessionGeneration() != sessionGeneration) return;
    endTrack(TrackEnd::failed, message);
}

bool PlaybackCoordinator::mayReopen(const std::string& trackID) {
    auto& count = reopenCounts_[trackID];
    if (count >= kMaxReopensPerTrack) return false;
    ++count;
    return true;
}

bool PlaybackCoordinator::replayLocalFileOnStandard() {
    // The record is of the file Direct Output was given; a later start that
    // failed before it reached a backend is not that file's failure.
    if (backend_ != exclusiveBackend_ || !exclusiveFallback_ ||
        exclusiveFallback_->track.id != session_.snapshot().trackID)
        return false;
    const auto record = std::move(*exclusiveFallback_);
    exclusiveFallback_.reset();
    // A track that sounded goes on where it stood (a device lost or a route
    // changed mid-track); one that never sounded starts at its start.
    const auto& snapshot = session_.snapshot();
    const double position = announcedStart_ == session_.sessionGeneration() ? snapshot.mediaPosition : 0;
    leaveDirectOutput();
    runtimeLog("directOutput", "state=fallback-standard reason=backend-failure");
    // The same attempt on the standard backend, in the queue as it is now:
    // its context was installed when the file started, and installing it
    // again would lose repeat, shuffle and the tracks added since. Skips
    // that wait still apply.
    playFileAttempt(record.track, record.fileURL, record.context, record.index, record.client, record.capabilities,
                    true, false, position);
    return true;
}

void PlaybackCoordinator::rememberFailedPlace() {
    failedPlace_.reset();
    const auto& snapshot = session_.snapshot();
    // Only a track that sounded has a place to go on from; a start that
    // failed begins again at its start.
    if (!snapshot.trackID || !snapshot.delivery || announcedStart_ != session_.sessionGeneration()) return;
    // A local file and the original file read by byte ranges can be read
    // from any place; a server transcode restarts only where a new stream
    // is asked for, so it begins again at its start.
    if (snapshot.delivery->kind == DeliveryKind::transcoded) return;
    if (!std::isfinite(snapshot.mediaPosition) || snapshot.mediaPosition <= 0) return;
    failedPlace_ = FailedPlace{session_.sessionGeneration(), *snapshot.trackID, snapshot.mediaPosition};
}

std::optional<double> PlaybackCoordinator::takeFailedPlace(const Track& track) {
    const auto place = std::exchange(failedPlace_, std::nullopt);
    const auto& snapshot = session_.snapshot();
    if (!place || snapshot.state != PlaybackSession::State::failed ||
        place->sessionGeneration != session_.sessionGeneration() || place->trackID != track.id ||
        snapshot.trackID != track.id)
        return std::nullopt;
    return place->position;
}

void PlaybackCoordinator::handleItemFailure(std::exception_ptr error) {
    if (replayLocalFileOnStandard()) return;
    if (backend_ == exclusiveBackend_ && remoteExclusiveFallback_) {
        const auto record = std::move(*remoteExclusiveFallback_);
        remoteExclusiveFallback_.reset();
        const double position = session_.snapshot().mediaPosition;
        leaveDirectOutput();
        runtimeLog("directOutput", "state=fallback-standard reason=remote-exclusive-failure");
        later([record, position](PlaybackCoordinator& c) {
            c.playStream(record.track, record.client, record.capabilities, position, true, true);
        });
        return;
    }
    const auto snapshot = session_.snapshot();
    if (!snapshot.delivery) return;
    const auto& delivery = *snapshot.delivery;
    runtimeLog("playback", "generation=" + std::to_string(delivery.generation) +
                               " itemFailure delivery=" + std::string(rawValue(delivery.kind)));
    const std::pair<std::int64_t, std::int64_t> retryKey{session_.sessionGeneration(), delivery.generation};
    if (delivery.kind == DeliveryKind::transcoded && snapshot.trackID) {
        const auto& trackID = *snapshot.trackID;
        if (activeProfiledTranscode_ && activeProfiledTranscode_->trackID == trackID) {
            const auto record = *activeProfiledTranscode_;
            if (!retriedFailedTranscodeSessions_.contains(retryKey) && mayReopen(trackID)) {
                retriedFailedTranscodeSessions_.insert(retryKey);
                later([record](PlaybackCoordinator& c) {
                    c.reopenProfiledTranscode(record.trackID, record.intent, record.client, std::nullopt, {});
                });
                return;
            }
            if (record.intent.requested.format == sorvan::SVStreamingFormat::opus &&
                !profiledMP3FallbackTrackIDs_.contains(trackID)) {
                profiledMP3FallbackTrackIDs_.insert(trackID);
                auto intent = record.intent;
                intent.requested.format = sorvan::SVStreamingFormat::mp3;
                later([record, intent](PlaybackCoordinator& c) {
                    c.reopenProfiledTranscode(record.trackID, intent, record.client,
                                              sorvan::SVStreamFallbackReason::serverRejectedRequest, {});
                });
                return;
            }
        }
        if (activeTranscode_ && activeTranscode_->trackID == trackID &&
            !retriedFailedTranscodeSessions_.contains(retryKey) && mayReopen(trackID)) {
            retriedFailedTranscodeSessions_.insert(retryKey);
            later([record = *activeTranscode_](PlaybackCoordinator& c) {
                c.reopenTranscodeSession(record.trackID, record.client, {});
            });
            return;
        }
    }
    later([error, position = snapshot.mediaPosition](PlaybackCoordinator& c) {
        c.resolveItemFailure(error, position);
    });
}

void PlaybackCoordinator::resolveItemFailure(std::exception_ptr error, double position) {
    // The direct-stream fallback never applies to the records this
    // coordinator makes (every direct delivery requests the original), so
    // the ladder goes on with the public route.
    tryPublicRouteFallback(position, [weakSelf = weak(), error, generation = session_.sessionGeneration()](bool tookOver) {
        auto self = weakSelf.lock();
        if (!self || tookOver) return;
        self->failCurrentTrack(playbackErrorText(error), generation);
    });
}

void PlaybackCoordinator::tryPublicRouteFallback(double position, Answer answer) {
    auto reply = [&answer](bool value) {
        if (answer) answer(value);
    };
    if (!activeAllowsPublicFallback_ || !activeTrack_ || !activeCapabilities_ || !configuredPublicClient_)
        return reply(false);
    if (activeClient_ && activeClient_->baseURL == configuredPublicClient_->baseURL) return reply(false);
    runtimeLog("playback", "route=fallback-public position=" + std::to_string(wholeSecondsOf(position)));
    playStream(*activeTrack_, *configuredPublicClient_, *activeCapabilities_, position, false, false,
               [weakSelf = weak(), answer] {
                   auto self = weakSelf.lock();
                   if (!self) return;
                   if (answer) answer(self->session_.snapshot().state == PlaybackSession::State::playing);
               });
}

void PlaybackCoordinator::afterReopenFailure(std::exception_ptr error, const char* reason, Done done) {
    if (isSupersededAttempt(error)) {
        runtimeLog("playback", std::string("state=retry-superseded reason=") + reason);
        if (done) done();
        return;
    }
    tryPublicRouteFallback(session_.snapshot().mediaPosition,
                           [weakSelf = weak(), error, done, generation = session_.sessionGeneration()](bool tookOver) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!tookOver) self->failCurrentTrack(playbackErrorText(error), generation);
        if (done) done();
    });
}

std::optional<PlaybackCoordinator::Lease> PlaybackCoordinator::beginReopen(const std::string& trackID,
                                                                           const Done& done) {
    // The track may have changed while the failure travelled here; then
    // there is nothing of it left to reopen.
    const auto lease =
        session_.snapshot().trackID == trackID ? session_.beginDeliveryRevision() : std::optional<Lease>{};
    if (!lease && done) done();
    return lease;
}

void PlaybackCoordinator::reopenProfiledTranscode(const std::string& trackID,
                                                  const sorvan::SVEffectiveStreamingIntent& intent,
                                                  const NavidromeClient& client,
                                                  std::optional<sorvan::SVStreamFallbackReason> reason, Done done) {
    constexpr const char* kReason = "profiled-item-failure-reresolve";
    const auto lease = beginReopen(trackID, done);
    if (!lease) return;
    const auto g = session_.deliveryGeneration();
    // The server restarts the stream at whole seconds; the timeline starts
    // where the audio actually does.
    const double origin = static_cast<double>(wholeSecondsOf(session_.snapshot().mediaPosition));
    std::string url;
    try {
        url = client.transcodedStreamURL(trackID, intent.requested, origin);
    } catch (...) {
        return afterReopenFailure(std::current_exception(), kReason, std::move(done));
    }
    session_.markBuffering(ResolvedDelivery{DeliveryKind::transcoded, SeekStrategy::serverTimeOffset,
                                            TransportStrategy::serverOffsetStream, g, origin},
                           *lease);
    activeProfiledTranscode_ = ProfiledTranscodeRecord{trackID, intent, client};
    if (reason) {
        const auto kbps = std::to_string(intent.requested.bitrateKbps.value_or(0));
        runtimeLog("playback", "generation=" + std::to_string(g) + " requested=opus/" + kbps + " effective=mp3/" +
                                   kbps + " fallback=" + std::string(rawValue(*reason)));
    }
    const auto epoch = execution_.begin();
    stamp(backend_.get(), epoch);
    backend_->loadTranscodedStream(url, client.customHeaders);
    awaitFirstTimelinePCM(0, origin, *lease, epoch, [weakSelf = weak(), lease = *lease, done](FirstAudio first) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!first.error) {
            self->resumeAtFirstAudio(lease, first.position);
            if (done) done();
            return;
        }
        self->afterReopenFailure(first.error, kReason, done);
    });
}

void PlaybackCoordinator::reopenTranscodeSession(const std::string& trackID, const NavidromeClient& client,
                                                 Done done) {
    constexpr const char* kReason = "item-failure-reresolve";
    const auto lease = beginReopen(trackID, done);
    if (!lease) return;
    MainExecutor* main = &main_;
    environment_.runBlocking([main, weakSelf = weak(), trackID, client, lease = *lease, done] {
        std::optional<TranscodeDecision> decision;
        std::exception_ptr error;
        try {
            decision = client.transcodeDecision(trackID);
        } catch (...) {
            error = std::current_exception();
        }
        main->post([weakSelf, trackID, client, lease, done, decision, error] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!self->session_.isCurrent(lease)) {
                // A newer attempt, seek or stop took over while the server
                // decided; this reopen touches nothing.
                runtimeLog("playback", std::string("state=retry-superseded reason=") + kReason);
                if (done) done();
                return;
            }
            if (error) return self->afterReopenFailure(error, kReason, done);
            if (!decision->canTranscode || !decision->transcodeParams) {
                std::string reasons;
                for (const auto& text : decision->transcodeReason) reasons += (reasons.empty() ? "" : ", ") + text;
                return self->afterReopenFailure(
                    std::make_exception_ptr(PlaybackError::unsupportedDelivery(reasons)), kReason, done);
            }
            const double origin = static_cast<double>(wholeSecondsOf(self->session_.snapshot().mediaPosition));
            const TranscodeRecord record{trackID, *decision->transcodeParams, client};
            std::string url;
            try {
                url = transcodeSessionURL(record, origin);
            } catch (...) {
                return self->afterReopenFailure(std::current_exception(), kReason, done);
            }
            const auto g = lease.generation.delivery;
            self->session_.markBuffering(ResolvedDelivery{DeliveryKind::transcoded, SeekStrategy::serverTimeOffset,
                                                          TransportStrategy::serverOffsetStream, g, origin},
                                         lease);
            self->activeTranscode_ = record;
            runtimeLog("playback", "generation=" + std::to_string(g) + " reason=item-failure-reresolve");
            const auto epoch = self->execution_.begin();
            self->stamp(self->backend_.get(), epoch);
            self->backend_->loadTranscodedStream(url, client.customHeaders);
            self->awaitFirstTimelinePCM(0, origin, lease, epoch, [weakSelf, lease, done](FirstAudio first) {
                auto c = weakSelf.lock();
                if (!c) return;
                if (!first.error) {
                    c->resumeAtFirstAudio(lease, first.position);
                    if (done) done();
                    return;
                }
                c->afterReopenFailure(first.error, kReason, done);
            });
        });
    });
}

}  // namespace nadrel
