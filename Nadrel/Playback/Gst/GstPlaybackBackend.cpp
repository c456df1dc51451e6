#include "Nadrel/Playback/Gst/GstPlaybackBackend.hpp"

#include "Nadrel/Playback/DirectRangeReader.hpp"
#include "Nadrel/Playback/Gst/DirectRangeWindowCache.hpp"
#include "Nadrel/Playback/Gst/HttpStreamByteSource.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"
#include "Nadrel/Playback/PlaybackProgressSpans.hpp"
#include "Platform/Errors/Error.hpp"

#include <chrono>
#include <cmath>

namespace nadrel {

namespace {

/// A preparation seeks only when the player is further than this from the target.
constexpr double kSeekToleranceSeconds = 0.25;

double validSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

GstPlaybackBackend::GstPlaybackBackend(MainExecutor& main, Options options)
    : main_(main),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : SteadyClock::shared()),
      session_(options_.session ? options_.session : std::make_shared<http::HttpSession>()),
      watchdog_(Clock::fromSeconds(options_.stallSeconds)) {
    std::weak_ptr<int> life = life_;
    control_ = std::make_unique<SerialQueue>("com.tarv.nadrel.gst-control");
    // Events go by the control thread so that they reach the main thread
    // after the media generation of the load that made them.
    // The queue outlives every pipeline thread: the player is torn down on it.
    player_ = std::make_unique<media::MediaPlayer>(
        options_.media, [this, queue = control_.get()](const media::MediaPlayerEvent& event) {
            queue->post([this, event] { forwardEvent(event); });
        });
    const auto tick = Clock::fromSeconds(options_.tickSeconds);
    ticker_ = std::jthread([this, life, tick](std::stop_token stop) {
        auto next = clock_.now();
        for (;;) {
            next += tick;
            if (!clock_.sleepUntil(next, stop)) return;
            main_.post([this, life] {
                if (life.expired()) return;
                onTimerTick();
            });
        }
    });
}

GstPlaybackBackend::~GstPlaybackBackend() {
    ticker_.request_stop();
    if (ticker_.joinable()) ticker_.join();
    dropDirectLoader();
    if (probe_.joinable()) probe_.join();
    player_->cancelSource();
    control_->post([this] { player_.reset(); });
    control_.reset();  // runs what is queued, the player's teardown last
    life_.reset();
}

void GstPlaybackBackend::post(std::function<void()> work) {
    std::weak_ptr<int> life = life_;
    main_.post([life, work = std::move(work)] {
        if (!life.expired()) work();
    });
}

void GstPlaybackBackend::control(std::function<void(media::MediaPlayer&)> work) const {
    control_->post([this, work = std::move(work)] {
        if (player_) work(*player_);
    });
}

void GstPlaybackBackend::loadOnControl(std::function<std::uint64_t(media::MediaPlayer&)> load) {
    player_->cancelSource();
    const auto generation = loadGeneration_;
    control([this, generation, load = std::move(load)](media::MediaPlayer& player) {
        const auto media = load(player);
        post([this, generation, media] {
            if (generation == loadGeneration_) mediaGeneration_ = media;
        });
    });
}

void GstPlaybackBackend::unloadItem() {
    player_->cancelSource();
    control([](media::MediaPlayer& player) { player.unload(); });
}

void GstPlaybackBackend::forwardEvent(const media::MediaPlayerEvent& event) {
    using Kind = media::MediaPlayerEvent::Kind;
    const auto epoch = positionEpoch_.load();
    std::optional<double> position;
    std::optional<double> length;
    if (player_ && (event.kind == Kind::ready || event.kind == Kind::seekCompleted)) {
        position = player_->position();
        length = player_->duration();
    }
    post([this, event, epoch, position, length] {
        if (event.generation == mediaGeneration_ && mediaGeneration_ != 0) {
            if (length) duration_ = length;
            if (position && epoch == positionEpoch_.load()) position_ = validSeconds(*position);
        }
        onMediaEvent(event);
    });
}

void GstPlaybackBackend::refreshPosition() {
    if (positionQueryPending_ || status_ == ItemStatus::none || status_ == ItemStatus::failed) return;
    positionQueryPending_ = true;
    positionAskedAt_ = clock_.now();
    const auto epoch = positionEpoch_.load();
    control([this, epoch](media::MediaPlayer& player) {
        const auto position = player.position();
        const auto length = player.duration();
        post([this, epoch, position, length] {
            positionQueryPending_ = false;
            if (epoch == positionEpoch_.load()) {
                if (position) position_ = validSeconds(*position);
                if (length) duration_ = length;
            }
            if (tickWaiting_) {
                tickWaiting_ = false;
                onTick();
            }
        });
    });
}

void GstPlaybackBackend::forgetPosition(double seconds) {
    ++positionEpoch_;
    position_ = seconds;
}

double GstPlaybackBackend::currentTime() const {
    // The answer comes later: a caller reads the position last reported,
    // and asking again keeps it fresh for the next read.
    const_cast<GstPlaybackBackend*>(this)->refreshPosition();
    return position_;
}

std::optional<double> GstPlaybackBackend::duration() const {
    if (status_ != ItemStatus::ready) return std::nullopt;
    return duration_;
}

std::optional<RangeFailure> GstPlaybackBackend::lastRangeFailure() const {
    return directLoader_ ? directLoader_->lastFailure() : std::nullopt;
}

void GstPlaybackBackend::dropDirectLoader() {
    probe_.request_stop();
    if (directLoader_) directLoader_->cancelAll();
    directLoader_.reset();
}

void GstPlaybackBackend::beginItem(double firstAudioSeconds, std::string transport) {
    if (preparation_) finishPreparation({0, std::make_exception_ptr(CancellationError())});
    ++loadGeneration_;
    mediaGeneration_ = 0;
    status_ = ItemStatus::unknown;
    itemError_ = nullptr;
    ended_ = false;
    watchdog_.reset();
    itemCallbacks_ = {onItemFailure, onPlaybackStall, onPlaybackEnded};
    forgetPosition(0);
    duration_.reset();
    firstAudioSeconds_ = firstAudioSeconds;
    firstAudioTransport_ = std::move(transport);
    firstAudioDeadline_ = clock_.now() + Clock::fromSeconds(firstAudioSeconds);
}

void GstPlaybackBackend::loadDirectStream(const std::string& url, const CustomHTTPHeaders& headers) {
    dropDirectLoader();
    beginItem(options_.remoteFirstAudioSeconds, "remoteRandomAccess");
    itemSource_ = ItemSource{ItemSource::Kind::direct, url, headers, {}};
    unloadItem();
    DirectRangeResourceLoader::Configuration configuration;
    configuration.session = session_;
    configuration.timeoutSeconds = options_.requestTimeoutSeconds;
    auto loader = std::make_shared<DirectRangeResourceLoader>(url, headers, configuration);
    directLoader_ = loader;
    // The total length must be known before the pipeline can treat the
    // stream as a seekable file; the probe runs off the main thread. The
    // previous probe was stopped above, so this join is short.
    const auto generation = loadGeneration_;
    probe_ = std::jthread([this, loader, generation](std::stop_token stop) {
        std::int64_t size = 0;
        std::exception_ptr error;
        try {
            size = DirectRangeReader(*loader).probe(stop).contentLength;
        } catch (const CancellationError&) {
            return;
        } catch (...) {
            error = std::current_exception();
        }
        post([this, generation, size, error] { onProbed(generation, size, error); });
    });
}

void GstPlaybackBackend::onProbed(std::uint64_t loadGeneration, std::int64_t size, std::exception_ptr error) {
    if (loadGeneration != loadGeneration_ || !directLoader_) return;
    if (error) {
        itemFailed(error);
        return;
    }
    auto cache = std::make_shared<DirectRangeWindowCache>(directLoader_, size, options_.readAheadBytes);
    loadOnControl([cache](media::MediaPlayer& player) { return player.loadSource(cache); });
}

void GstPlaybackBackend::loadTranscodedStream(const std::string& url, const CustomHTTPHeaders& headers) {
    dropDirectLoader();
    beginItem(options_.remoteFirstAudioSeconds, "remoteSequential");
    itemSource_ = ItemSource{ItemSource::Kind::transcoded, url, headers, {}};
    auto source = std::make_shared<HttpStreamByteSource>(session_, url, headers, options_.requestTimeoutSeconds);
    loadOnControl([source](media::MediaPlayer& player) { return player.loadSource(source); });
}

void GstPlaybackBackend::loadLocalFile(const std::filesystem::path& file) {
    dropDirectLoader();
    beginItem(options_.localFirstAudioSeconds, "localFile");
    itemSource_ = ItemSource{ItemSource::Kind::file, {}, {}, file};
    loadOnControl([file](media::MediaPlayer& player) { return player.loadFile(file); });
}

void GstPlaybackBackend::play() {
    playing_ = true;
    control([](media::MediaPlayer& player) { player.play(); });
}

void GstPlaybackBackend::pause() {
    playing_ = false;
    watchdog_.reset();
    control([](media::MediaPlayer& player) { player.pause(); });
}

void GstPlaybackBackend::stop() {
    playing_ = false;
    control([](media::MediaPlayer& player) { player.pause(); });
    dropDirectLoader();
    unloadItem();
    ++loadGeneration_;
    mediaGeneration_ = 0;
    status_ = ItemStatus::none;
    itemError_ = nullptr;
    itemSource_.reset();
    ended_ = false;
    watchdog_.reset();
    forgetPosition(0);
    duration_.reset();
    firstAudioDeadline_.reset();
    // A preparation waiting for an item that is gone would wait forever.
    if (preparation_) finishPreparation({0, std::make_exception_ptr(CancellationError())});
}

bool GstPlaybackBackend::reopenItem() {
    if (!itemSource_) return false;
    // A copy: each load replaces the record it reads from.
    const auto source = *itemSource_;
    switch (source.kind) {
    case ItemSource::Kind::direct: loadDirectStream(source.url, source.headers); break;
    case ItemSource::Kind::transcoded: loadTranscodedStream(source.url, source.headers); break;
    case ItemSource::Kind::file: loadLocalFile(source.file); break;
    }
    return true;
}

void GstPlaybackBackend::onMediaEvent(const media::MediaPlayerEvent& event) {
    if (event.generation != mediaGeneration_ || mediaGeneration_ == 0) return;
    using Kind = media::MediaPlayerEvent::Kind;
    switch (event.kind) {
    case Kind::ready:
        if (status_ == ItemStatus::unknown) status_ = ItemStatus::ready;
        firstAudioDeadline_.reset();
        advancePreparation();
        break;
    case Kind::seekCompleted:
        if (preparation_ && preparation_->phase == Preparation::Phase::seeking) {
            if (!event.finished) {
                finishPreparation({0, std::make_exception_ptr(PlaybackPreparationError::notReady())});
            } else {
                preparation_->phase = Preparation::Phase::awaitingReady;
                advancePreparation();
            }
        }
        break;
    case Kind::failed: {
        std::exception_ptr error;
        if (event.error) {
            // The byte source's own failure (a range or transport error)
            // tells more than the pipeline's report of it.
            error = event.error->sourceError() ? event.error->sourceError() : std::make_exception_ptr(*event.error);
        }
        itemFailed(error);
        break;
    }
    case Kind::ended:
        ended_ = true;
        if (itemCallbacks_.onPlaybackEnded) itemCallbacks_.onPlaybackEnded();
        break;
    }
}

void GstPlaybackBackend::itemFailed(std::exception_ptr error) {
    if (status_ == ItemStatus::failed) return;
    status_ = ItemStatus::failed;
    itemError_ = error;
    firstAudioDeadline_.reset();
    forgetPosition(0);
    // A failed pipeline plays nothing more, but its elements would hold
    // what they opened (a transfer, a file, the source a redirect made)
    // until the next item; they are released now, on the control thread.
    unloadItem();
    if (preparation_)
        finishPreparation({0, error ? error : std::make_exception_ptr(PlaybackPreparationError::notReady())});
    if (itemCallbacks_.onItemFailure) itemCallbacks_.onItemFailure(error);
}

void GstPlaybackBackend::prepareFirstTimelinePCM(double position, std::function<void(TimelinePreparation)> completion) {
    const double p = std::isfinite(position) && position > 0 ? position : 0.0;
    if (preparation_) finishPreparation({0, std::make_exception_ptr(CancellationError())});
    Preparation preparation;
    preparation.position = p;
    preparation.completion = std::move(completion);
    preparation.phase = p > 0 && std::fabs(currentTime() - p) > kSeekToleranceSeconds
                            ? Preparation::Phase::seekWhenReady
                            : Preparation::Phase::awaitingReady;
    preparation_ = std::move(preparation);
    advancePreparation();
}

void GstPlaybackBackend::advancePreparation() {
    if (!preparation_) return;
    auto& preparation = *preparation_;
    const auto failure = [&] {
        return itemError_ ? itemError_ : std::make_exception_ptr(PlaybackPreparationError::notReady());
    };
    switch (preparation.phase) {
    case Preparation::Phase::seekWhenReady:
        // The pipeline seeks only once its item is prerolled.
        if (status_ == ItemStatus::failed) {
            finishPreparation({0, failure()});
        } else if (status_ == ItemStatus::ready) {
            preparation.phase = Preparation::Phase::seeking;
            watchdog_.reset();
            forgetPosition(preparation.position);
            // A seek the pipeline refuses reports no completion of its own.
            control([this, generation = mediaGeneration_, target = preparation.position](media::MediaPlayer& player) {
                if (player.seek(target)) return;
                post([this, generation] {
                    onMediaEvent({media::MediaPlayerEvent::Kind::seekCompleted, generation, false, nullptr});
                });
            });
        }
        break;
    case Preparation::Phase::seeking: break;
    case Preparation::Phase::awaitingReady:
        if (status_ == ItemStatus::failed) {
            finishPreparation({0, failure()});
        } else if (status_ == ItemStatus::ready) {
            finishPreparation({preparation.position, nullptr});
        }
        break;
    }
}

void GstPlaybackBackend::finishPreparation(TimelinePreparation result) {
    auto completion = std::move(preparation_->completion);
    preparation_.reset();
    // Always later, on the main executor: a caller is never called back
    // from inside its own call.
    if (completion) main_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void GstPlaybackBackend::onTimerTick() {
    checkFirstAudioDeadline();
    if (!playing_ || status_ == ItemStatus::none || status_ == ItemStatus::failed) return;
    // The tick runs with the position it asks for. A control thread that
    // is only slow to answer (a load or a seek under way, a busy machine)
    // tells nothing about the playback, and a stale position would read as
    // a stall; one that has not answered for twice the stall threshold
    // waits on a pipeline that stands still, and the tick runs with the
    // last position, which then stands still too.
    if (tickWaiting_) {
        if (positionQueryPending_ && clock_.now() - positionAskedAt_ >= 2 * Clock::fromSeconds(options_.stallSeconds))
            onTick();
        return;
    }
    tickWaiting_ = true;
    if (positionQueryPending_) return;
    refreshPosition();
}

void GstPlaybackBackend::checkFirstAudioDeadline() {
    if (!firstAudioDeadline_ || status_ != ItemStatus::unknown || clock_.now() < *firstAudioDeadline_) return;
    firstAudioDeadline_.reset();
    itemFailed(std::make_exception_ptr(
        PlaybackPreparationError::firstPCMTimedOut(firstAudioTransport_, firstAudioSeconds_)));
}

void GstPlaybackBackend::onTick() {
    if (!playing_ || status_ == ItemStatus::none || status_ == ItemStatus::failed) return;
    // A flushing seek reads position 0 until it is done: that is neither a
    // place to show nor a stall, however slowly the seek's reads come. The
    // watchdog starts afresh once the seek has landed.
    if (preparation_ && preparation_->phase != Preparation::Phase::awaitingReady) {
        watchdog_.reset();
        return;
    }
    const double seconds = position_;
    const auto start = std::chrono::steady_clock::now();
    if (onTimeUpdate) onTimeUpdate(seconds);
    const auto tickMs = millisecondsSince(start);
    post([start, tickMs] { PlaybackProgressSpans::shared().recordTick(tickMs, millisecondsSince(start)); });
    if (status_ != ItemStatus::ready) return;
    if (watchdog_.observe(clock_.now(), seconds, playing_, ended_) && itemCallbacks_.onPlaybackStall)
        itemCallbacks_.onPlaybackStall();
}

}  // namespace nadrel
