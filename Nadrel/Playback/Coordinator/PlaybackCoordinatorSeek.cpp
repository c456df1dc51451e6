// Seeking: the original file and local files are re-prepared by the
// backend at the new local time; a server transcode is reopened at the
// target and the session's timeline is re-based on the new stream.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/PlaybackTransactionError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace nadrel {

void PlaybackCoordinator::seek(double target, Answer answer) {
    // A seek that moved playback is a jump the desktop is told of.
    answer = [weakSelf = weak(), given = std::move(answer)](bool moved) {
        if (moved)
            if (auto self = weakSelf.lock()) self->publishElapsedTime(true);
        if (given) given(moved);
    };
    auto reply = [&answer](bool value) {
        if (answer) answer(value);
    };
    // After the end of the queue the backend holds no item to move.
    if (!std::isfinite(target) || playStartsOver_) return reply(false);
    if (startUnderWay() && loadedStart_ != session_.sessionGeneration()) {
        // The active backend does not hold the new track yet (it may still
        // hold the previous one): the seek only moves where the start
        // begins, and the start goes on.
        startTarget_ = std::pair{session_.sessionGeneration(), std::max(target, 0.0)};
        return reply(false);
    }
    const auto snapshot = session_.snapshot();
    if (!snapshot.delivery) return reply(false);
    const auto lease = session_.beginSeek();
    if (!lease) return reply(false);
    const auto epoch = execution_.begin();
    stamp(backend_.get(), epoch);
    const auto& delivery = *snapshot.delivery;
    if (delivery.kind != DeliveryKind::transcoded)
        return seekLocalTime(delivery, target, *lease, epoch, std::move(answer));
    if (activeProfiledTranscode_ && activeProfiledTranscode_->trackID == snapshot.trackID)
        return seekReopen(DeliveryChoice::profiled, target, epoch, std::move(answer));
    if (activeTranscode_ && activeTranscode_->trackID == snapshot.trackID)
        return seekReopen(DeliveryChoice::transcodeSession, target, epoch, std::move(answer));
    reply(false);
}

void PlaybackCoordinator::seekLocalTime(const ResolvedDelivery& delivery, double target, const Lease& lease,
                                        PlaybackExecutionEpoch epoch, Answer answer) {
    const double local = target - delivery.deliveryTimelineOrigin;
    const double localTime = std::isfinite(local) && local > 0 ? local : 0;
    const std::string generation = "generation=" + std::to_string(lease.generation.session);
    awaitFirstTimelinePCM(localTime, delivery.deliveryTimelineOrigin, lease, epoch,
                          [weakSelf = weak(), lease, target, generation, answer](FirstAudio first) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto reply = [&answer](bool value) {
            if (answer) answer(value);
        };
        if (!first.error) {
            self->resumeAtFirstAudio(lease, first.position);
            return reply(true);
        }
        if (isSupersededAttempt(first.error)) {
            runtimeLog("playback", generation + " state=superseded-before-commit");
            return reply(false);
        }
        const auto text = playbackErrorText(first.error);
        runtimeLog("playback", generation + " state=seek-failed reason=" + text);
        if (!self->session_.isCurrent(lease)) return reply(false);
        self->tryPublicRouteFallback(target, [weakSelf, lease, target, text, answer](bool tookOver) {
            auto c = weakSelf.lock();
            if (!c) return;
            if (tookOver) {
                char shown[64];
                std::snprintf(shown, sizeof shown, "%.3f", target);
                runtimeLog("playback", std::string("state=seek-recovered route=public position=") + shown);
                if (answer) answer(true);
                return;
            }
            c->endTrack(TrackEnd::failed, text, lease);
            if (answer) answer(false);
        });
    });
}

void PlaybackCoordinator::seekReopen(DeliveryChoice kind, double target, PlaybackExecutionEpoch epoch,
                                     Answer answer) {
    auto reply = [&answer](bool value) {
        if (answer) answer(value);
    };
    const auto lease = session_.beginDeliveryRevision();
    if (!lease) return reply(false);
    const auto g = session_.deliveryGeneration();
    // The server restarts a transcode at whole seconds, so the new timeline
    // begins at the whole second actually asked for; otherwise the shown
    // position would run ahead of the audio by the dropped fraction.
    const double origin = target > 0 ? std::trunc(std::min(target, 1e15)) : 0;
    const auto profiled = activeProfiledTranscode_;
    const auto session = activeTranscode_;
    std::string url;
    NavidromeClient client;
    try {
        if (kind == DeliveryChoice::profiled) {
            client = profiled->client;
            url = client.transcodedStreamURL(profiled->trackID, profiled->intent.requested, origin);
        } else {
            client = session->client;
            url = transcodeSessionURL(*session, origin);
        }
    } catch (...) {
        endTrack(TrackEnd::failed, playbackErrorText(std::current_exception()), *lease);
        return reply(false);
    }
    session_.markBuffering(ResolvedDelivery{DeliveryKind::transcoded, SeekStrategy::serverTimeOffset,
                                            TransportStrategy::serverOffsetStream, g, origin},
                           *lease);
    backend_->loadTranscodedStream(url, client.customHeaders);
    awaitFirstTimelinePCM(0, origin, *lease, epoch,
                          [weakSelf = weak(), lease = *lease, g, kind, profiled, session, answer](FirstAudio first) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!first.error) {
            self->resumeAtFirstAudio(lease, first.position);
            if (answer) answer(true);
            return;
        }
        if (isSupersededAttempt(first.error)) {
            if (answer) answer(false);
            return;
        }
        runtimeLog("playback", "generation=" + std::to_string(g) + " state=seek-failed reason=prepare");
        auto afterwards = [weakSelf, answer] {
            auto c = weakSelf.lock();
            if (answer) answer(c && c->session_.snapshot().state == PlaybackSession::State::playing);
        };
        if (kind == DeliveryChoice::profiled)
            self->reopenProfiledTranscode(profiled->trackID, profiled->intent, profiled->client, std::nullopt,
                                          afterwards);
        else
            self->reopenTranscodeSession(session->trackID, session->client, afterwards);
    });
}

}  // namespace nadrel
