// A track read from the server: the choice of delivery (the original file
// by byte ranges, a profiled opus/mp3 transcode, or the server's PCM
// transcode session for DSD on the standard path), the choice of backend,
// the first-audio wait and the commit.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/ExclusiveFormats.hpp"
#include "Nadrel/Playback/PlaybackTransactionError.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Platform/Errors/Error.hpp"

#include <chrono>

namespace nadrel {

// State of one playStream call, shared through a shared_ptr by the callbacks that carry it from
// the choice of URL to the first audio. The lease and the epoch are what a late callback compares
// with the coordinator to learn that a newer start has replaced it.
struct PlaybackCoordinator::StreamAttempt {
    Track track;
    NavidromeClient client;
    ServerCapabilities capabilities;
    // Empty means the start of the track; completeStream overwrites it when a seek arrived before
    // the backend held this track.
    std::optional<double> startPosition;
    bool forceStandard = false;
    Done done;
    Lease lease;
    PlaybackExecutionEpoch epoch;
    sorvan::SVEffectiveStreamingIntent intent;
    ResolvedDelivery delivery;
    std::string url;
    bool finished = false;

    // Runs done at most once, whichever exit path gets here first. The flag is set before the
    // call, so a done that leads back here does nothing the second time.
    void finish() {
        if (finished) return;
        finished = true;
        if (done) done();
    }
};

namespace {

constexpr const char* kNoSeekableTranscode = "The server does not advertise seekable transcoding.";
constexpr const char* kNoDSDTranscode =
    "This DSD track needs a Navidrome PCM transcode, but the server did not provide one.";

// Generation and origin are zero because the file's own timeline is the track's timeline: a seek
// to 90 seconds stays 90 seconds in the file.
ResolvedDelivery directDelivery() {
    return {DeliveryKind::direct, SeekStrategy::byteRange, TransportStrategy::rangeResourceLoader, 0, 0};
}

// The origin is the track second at which the server's stream begins. The defaults describe a
// stream opened from the beginning; seekReopen builds its own value with a later origin.
ResolvedDelivery transcodedDelivery(std::int64_t generation = 0, double origin = 0) {
    return {DeliveryKind::transcoded, SeekStrategy::serverTimeOffset, TransportStrategy::serverOffsetStream,
            generation, origin};
}

// Tells the type of a stored exception by rethrowing it, so a class derived from E matches as
// well. The pointer must not be null, because rethrowing a null exception_ptr is undefined;
// callers test first.error beforehand.
template <typename E>
bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The text is appended directly after the generation number, so callers start it with a space,
// giving for example "generation=7 state=begin".
void PlaybackCoordinator::logAttempt(const StreamAttempt& attempt, const std::string& text) const {
    runtimeLog("playback", "generation=" + std::to_string(attempt.lease.generation.session) + text);
}

// Clears what the previous track left behind, then opens a new epoch and lease and hands the
// attempt to resolveStream. The old track is ended first, while the active fields still describe
// it.
void PlaybackCoordinator::playStream(const Track& track, const NavidromeClient& client,
                                     const ServerCapabilities& capabilities, std::optional<double> startPosition,
                                     bool allowsPublicFallback, bool forceStandard, Done done) {
    endTrack(TrackEnd::replaced);
    if (backend_ == exclusiveBackend_) exclusiveBackend_->stop();
    exclusiveFallback_.reset();
    activeClient_ = client;
    activeCapabilities_ = capabilities;
    activeTrack_ = track;
    activeAllowsPublicFallback_ = allowsPublicFallback;
    // Forgetting this track's id here lets a track that is played again start with none of its
    // earlier fallbacks or reopens counted.
    profiledMP3FallbackTrackIDs_.erase(track.id);
    attemptedDirectFallbackTrackIDs_.erase(track.id);
    reopenCounts_.erase(track.id);
    directFallback_.reset();
    cancelOfflineSourceTask();
    // Asks a source open still running for the previous attempt to stop; its answer is then
    // dropped in openAssetSource even if it arrives later.
    cancelAssetSourceTask();

    auto attempt = std::make_shared<StreamAttempt>();
    attempt->track = track;
    attempt->client = client;
    attempt->capabilities = capabilities;
    attempt->startPosition = startPosition;
    attempt->forceStandard = forceStandard;
    attempt->done = std::move(done);
    attempt->epoch = execution_.begin();
    // The backend carries the new epoch before anything is loaded into it for this attempt.
    stamp(backend_.get(), attempt->epoch);
    attempt->lease = session_.begin(track.id);
    scheduler_.setPlaybackCritical(true);
    resolveStream(attempt);
}

// Settles the URL and the delivery. A profiled transcode and the original file are decided here
// and go on at once; DSD on the standard path needs an answer from the server, so that branch
// continues later from a posted callback.
void PlaybackCoordinator::resolveStream(std::shared_ptr<StreamAttempt> attempt) {
    if (!session_.isCurrent(attempt->lease)) {
        logAttempt(*attempt, " state=superseded-before-resolve");
        return attempt->finish();
    }
    logAttempt(*attempt, " state=begin");

    // Refused before any URL is built, so a blocked cellular start asks the server for nothing
    // here.
    if (networkContext_ == sorvan::SVStreamNetworkContext::cellular && !cellularPlaybackAllowed_) {
        endTrack(TrackEnd::failed, kMobileDataMessage, attempt->lease);
        return attempt->finish();
    }

    // The profile follows the server address in use and not the network: a client on the public
    // address gets the cellular profile even over Wi-Fi. The network context still travels along
    // in the intent.
    const bool publicRoute = configuredPublicClient_ && configuredPublicClient_->baseURL == attempt->client.baseURL;
    const auto profile = publicRoute ? streamingPolicy_.cellular : streamingPolicy_.wifi;
    attempt->intent = sorvan::SVEffectiveStreamingIntent{profile, networkContext_};
    const auto& track = attempt->track;

    try {
        // Tested before the DSD check, so a DSD track under a transcoding profile takes this
        // branch too.
        if (profile.format != sorvan::SVStreamingFormat::original) {
            // A seek in a transcode reopens the stream at an offset, so a server without that
            // ability is refused at the start instead of at the first seek. The throw ends in
            // failStreamAttempt through the catch below.
            if (!attempt->capabilities.supports(OpenSubsonicCapability::transcodeOffset, 1))
                throw PlaybackError::unsupportedDelivery(kNoSeekableTranscode);
            attempt->url = attempt->client.transcodedStreamURL(track.id, profile, 0);
            // The two transcode records exclude each other: seek and openAssetSource find the kind
            // of stream by looking for a record with the track's id.
            activeTranscode_.reset();
            activeProfiledTranscode_ = ProfiledTranscodeRecord{track.id, attempt->intent, attempt->client};
            const char* format = profile.format == sorvan::SVStreamingFormat::mp3 ? "mp3" : "opus";
            logAttempt(*attempt, std::string(" requested=") + format + "/" +
                                     std::to_string(profile.bitrateKbps.value_or(0)) + " delivery=transcoded");
            attempt->delivery = transcodedDelivery();
            return continueAfterDecision(attempt);
        }
        // A track without a known source format counts as not DSD and is streamed as the original
        // file.
        const bool dsd = track.sourceFormat && isDSDFormat(track.sourceFormat->codec);
        if (!dsd || (directOutputEnabled_ && !attempt->forceStandard)) {
            attempt->url = attempt->client.rawStreamURL(track.id);
            logAttempt(*attempt, " requested=original delivery=direct");
            attempt->delivery = directDelivery();
            return continueAfterDecision(attempt);
        }
    } catch (...) {
        return failStreamAttempt(attempt, std::current_exception());
    }

    // DSD on the standard path: the server must render PCM for us.
    MainExecutor* main = &main_;
    // The question to the server blocks, so a worker asks it and touches only the attempt.
    // Coordinator state is changed in the posted callback on the main executor, through a weak
    // pointer because the coordinator may be gone by then.
    environment_.runBlocking([main, weakSelf = weak(), attempt] {
        std::optional<TranscodeDecision> decision;
        std::exception_ptr error;
        try {
            decision = attempt->client.transcodeDecision(attempt->track.id);
        } catch (...) {
            error = std::current_exception();
        }
        main->post([weakSelf, attempt, decision, error] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Comes before any use of the decision, which is empty when the request threw.
            // failStreamAttempt checks the lease itself, so a stale error ends nothing.
            if (error) return self->failStreamAttempt(attempt, error);
            if (!self->session_.isCurrent(attempt->lease)) {
                self->logAttempt(*attempt, " state=superseded-during-resolve");
                return attempt->finish();
            }
            if (!decision->canTranscode || !decision->transcodeParams) {
                return self->failStreamAttempt(
                    attempt, std::make_exception_ptr(PlaybackError::unsupportedDelivery(kNoDSDTranscode)));
            }
            const auto& id = attempt->track.id;
            try {
                // Built before the records change, so a throw here leaves both as they were.
                attempt->url = transcodeSessionURL(TranscodeRecord{id, *decision->transcodeParams, attempt->client}, 0);
            } catch (...) {
                return self->failStreamAttempt(attempt, std::current_exception());
            }
            self->activeTranscode_ = TranscodeRecord{id, *decision->transcodeParams, attempt->client};
            // A profiled record of an earlier track must not be taken for
            // this one's stream.
            self->activeProfiledTranscode_.reset();
            self->logAttempt(*attempt, " requested=dsd delivery=pcm-transcoded");
            attempt->delivery = transcodedDelivery();
            self->continueAfterDecision(attempt);
        });
    });
}

// Common continuation of the delivery choices. The lease is checked again because the DSD branch
// arrives here after a wait.
void PlaybackCoordinator::continueAfterDecision(std::shared_ptr<StreamAttempt> attempt) {
    if (!session_.isCurrent(attempt->lease)) {
        logAttempt(*attempt, " state=superseded-before-backend");
        return attempt->finish();
    }
    session_.markBuffering(attempt->delivery, attempt->lease);
    logAttempt(*attempt, " delivery=" + std::string(rawValue(attempt->delivery.kind)) +
                             " transport=" + std::string(rawValue(attempt->delivery.transportStrategy)));
    // playStream cleared this record, so a transcoded attempt leaves it empty.
    if (attempt->delivery.kind == DeliveryKind::direct)
        directFallback_ = DirectFallbackRecord{attempt->track, attempt->intent, attempt->client, attempt->capabilities};
    chooseBackend(attempt);
}

// Looks for a PCM source for the exclusive backend in two steps: first the optional
// resolveExclusiveSource hook, then, when that yields null or is not set, a source opened from the
// server.
void PlaybackCoordinator::chooseBackend(std::shared_ptr<StreamAttempt> attempt) {
    if (!directOutputEnabled_ || attempt->forceStandard) return loadStandard(attempt);
    auto withSource = [weakSelf = weak(), attempt](std::shared_ptr<PCMSource> source) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (source) return self->afterExclusiveSource(attempt, std::move(source));
        self->openAssetSource(attempt);
    };
    if (resolveExclusiveSource) return resolveExclusiveSource(attempt->track, withSource);
    withSource(nullptr);
}

// A stop request cannot be withdrawn, so a fresh stop_source replaces the used one; otherwise the
// next open would receive a token that is already stopped.
void PlaybackCoordinator::cancelAssetSourceTask() {
    assetSourceTask_.request_stop();
    assetSourceTask_ = std::stop_source();
}

// Describes the stream to the source factory and opens it on a worker. A null source is a valid
// outcome and leads through afterExclusiveSource to the standard backend.
void PlaybackCoordinator::openAssetSource(std::shared_ptr<StreamAttempt> attempt) {
    // A superseded attempt opens nothing: the open reads from the server.
    if (!session_.isCurrent(attempt->lease) || !execution_.isCurrent(attempt->epoch)) {
        logAttempt(*attempt, " state=superseded-before-source");
        return attempt->finish();
    }
    if (!environment_.makeAssetSource) return afterExclusiveSource(attempt, nullptr);
    AssetSourceRequest request;
    request.customHeaders = attempt->client.customHeaders;
    request.declaredFacts = declaredSourceFacts(attempt->track);
    const auto& id = attempt->track.id;
    if (attempt->delivery.kind == DeliveryKind::direct) {
        // The time is ignored because one URL serves the whole file and positions are reached by
        // byte ranges. The transcode branches build a new URL for the time asked, from a copy of
        // the record, so later changes to the coordinator do not affect them.
        request.urlForTime = [url = attempt->url](double) { return url; };
        request.rangedTransport = true;
    } else if (activeProfiledTranscode_ && activeProfiledTranscode_->trackID == id) {
        request.urlForTime = [record = *activeProfiledTranscode_](double t) { return profiledStreamURL(record, t); };
    } else if (activeTranscode_ && activeTranscode_->trackID == id) {
        request.urlForTime = [record = *activeTranscode_](double t) { return transcodeSessionURL(record, t); };
    } else {
        return afterExclusiveSource(attempt, nullptr);
    }
    // Must precede get_token, so that the token belongs to the new stop_source.
    cancelAssetSourceTask();
    request.stop = assetSourceTask_.get_token();
    MainExecutor* main = &main_;
    // Opening the source reads the file's header from the server: a worker
    // does it, and the main thread only sees the answer.
    environment_.runBlocking([main, weakSelf = weak(), attempt, request, make = environment_.makeAssetSource,
                              run = environment_.runBlocking] {
        std::shared_ptr<PCMSource> source;
        try {
            // The open may have been cancelled while this job waited for its turn.
            if (!request.stop.stop_requested()) source = make(request);
        } catch (...) {
            // A source that cannot be made leaves the attempt on the
            // standard backend; the reason is the standard path's to find.
            source.reset();
        }
        main->post([weakSelf, attempt, source, stop = request.stop, run]() mutable {
            auto self = weakSelf.lock();
            // The source is used only if its open was not cancelled and both lease and epoch are
            // still current.
            if (self && !stop.stop_requested() && self->session_.isCurrent(attempt->lease) &&
                self->execution_.isCurrent(attempt->epoch))
                return self->afterExclusiveSource(attempt, std::move(source));
            if (self) {
                self->logAttempt(*attempt, " state=superseded-before-source");
                attempt->finish();
            }
            // A dropped source closes its connections off the main thread.
            if (source && run) run([released = std::move(source)]() mutable { released.reset(); });
        });
    });
}

void PlaybackCoordinator::afterExclusiveSource(std::shared_ptr<StreamAttempt> attempt,
                                               std::shared_ptr<PCMSource> source) {
    if (!session_.isCurrent(attempt->lease)) {
        logAttempt(*attempt, " state=superseded-before-source");
        return attempt->finish();
    }
    if (!source) return loadStandard(attempt);
    startExclusiveSource(attempt, std::move(source));
}

// The old backend is stopped before the exclusive one becomes active. If that refuses the source,
// loadStandard switches back and the attempt goes on with the URL it already has.
void PlaybackCoordinator::startExclusiveSource(std::shared_ptr<StreamAttempt> attempt,
                                               std::shared_ptr<PCMSource> source) {
    if (backend_ != exclusiveBackend_) {
        backend_->stop();
        activateBackend(exclusiveBackend_);
    }
    if (!backend_->startPCMSource(std::move(source))) return loadStandard(attempt);
    // From here on seek treats the backend as holding this track; before this, a seek merely moves
    // the start target.
    loadedStart_ = attempt->lease.generation.session;
    remoteExclusiveFallback_ = RemoteExclusiveFallbackRecord{attempt->track, attempt->client, attempt->capabilities};
    completeStream(attempt);
}

// Where attempts without a usable exclusive source end up, so it also drops the exclusive fallback
// record and takes the output back from the exclusive backend.
void PlaybackCoordinator::loadStandard(std::shared_ptr<StreamAttempt> attempt) {
    remoteExclusiveFallback_.reset();
    if (backend_ == exclusiveBackend_) {
        exclusiveBackend_->stop();
        activateBackend(standardBackend_);
    }
    if (attempt->delivery.kind == DeliveryKind::direct)
        backend_->loadDirectStream(attempt->url, attempt->client.customHeaders);
    else
        backend_->loadTranscodedStream(attempt->url, attempt->client.customHeaders);
    loadedStart_ = attempt->lease.generation.session;
    completeStream(attempt);
}

// Waits for the first audio of the loaded track and then commits, falls back or fails. The clock
// starts after loading, so the logged readiness leaves out the time spent choosing a delivery and
// opening a source.
void PlaybackCoordinator::completeStream(std::shared_ptr<StreamAttempt> attempt) {
    const auto started = environment_.mediaClock->now();
    // A seek made while the backend did not hold this track yet moved its start.
    if (const auto requested = requestedStart(attempt->lease)) attempt->startPosition = requested;
    awaitFirstTimelinePCM(attempt->startPosition.value_or(0), 0, attempt->lease, attempt->epoch,
                          [weakSelf = weak(), attempt, started](FirstAudio first) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!first.error) {
            self->resumeAtFirstAudio(attempt->lease, first.position);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                self->environment_.mediaClock->now() - started);
            runtimeLog("playback", "readiness=" + std::to_string(elapsed.count()) + "ms delivery=" +
                                       std::string(rawValue(attempt->delivery.kind)));
            return attempt->finish();
        }
        // This error and the cancellation below mean the attempt was overtaken, so neither tries a
        // fallback or ends the track.
        if (holds<PlaybackTransactionError>(first.error)) {
            self->logAttempt(*attempt, " state=superseded-before-commit");
            return attempt->finish();
        }
        if (holds<CancellationError>(first.error)) {
            self->logAttempt(*attempt, " state=preparation-superseded");
            return attempt->finish();
        }
        self->logAttempt(*attempt, " state=preparation-failed");
        if (!self->session_.isCurrent(attempt->lease)) return attempt->finish();
        // The fallback resumes where this attempt should have begun: a requested 42.5 is passed on
        // as 42.5, and without a request the session's media position is used.
        const double position = attempt->startPosition.value_or(self->session_.snapshot().mediaPosition);
        const auto error = first.error;
        self->tryPublicRouteFallback(position, [weakSelf, attempt, error](bool tookOver) {
            auto c = weakSelf.lock();
            if (!c) return;
            // A public-route attempt that ran ended its own way (it holds
            // the session now); this attempt fails only while it is current.
            if (!tookOver) c->endTrack(TrackEnd::failed, playbackErrorText(error), attempt->lease);
            attempt->finish();
        });
    });
}

// Ends the track only while the attempt still holds the session, so a late error cannot stop its
// successor. The attempt is finished in both cases.
void PlaybackCoordinator::failStreamAttempt(std::shared_ptr<StreamAttempt> attempt, std::exception_ptr error) {
    if (session_.isCurrent(attempt->lease)) {
        logAttempt(*attempt, " state=failed");
        endTrack(TrackEnd::failed, playbackErrorText(error), attempt->lease);
    } else {
        logAttempt(*attempt, " state=stale-error-discarded");
    }
    attempt->finish();
}

}  // namespace nadrel
