#include "Nadrel/Playback/PlaybackSession.hpp"

#include "Nadrel/Playback/PlaybackProgressSpans.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <chrono>

namespace nadrel {

namespace {

using Millis = std::chrono::milliseconds;

std::int64_t wholeMillisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start).count();
}

/// The stored dictionary of positions; anything but a JSON object reads as empty.
json::Json readResumeStore(const Settings& settings) {
    auto data = settings.dataValue(PlaybackSession::kResumeKey);
    if (!data) return json::Json::object();
    try {
        auto stored = json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        if (stored.is_object()) return stored;
    } catch (const json::DecodingError&) {
    }
    return json::Json::object();
}

}  // namespace

PlaybackSession::PlaybackSession(Settings& settings, const Clock& mediaClock)
    : settings_(settings), mediaClock_(mediaClock) {}

double PlaybackSession::mediaNow() const { return Clock::seconds(mediaClock_.now().time_since_epoch()); }

void PlaybackSession::publish(Snapshot snapshot) {
    snapshot_ = std::move(snapshot);
    if (observer_) observer_(snapshot_);
    if (transportObserver_) transportObserver_();
}

void PlaybackSession::removeAudioLeases(bool seekOnly) {
    std::erase_if(activeLeases_, [&](const Lease& lease) {
        return lease.kind == LeaseKind::seekAudio || (!seekOnly && lease.kind == LeaseKind::currentAudio);
    });
}

PlaybackSession::Lease PlaybackSession::begin(const std::string& trackID) {
    generation_.session += 1;
    generation_.seek = 0;
    generation_.delivery = 0;
    activeLeases_.clear();
    publish(Snapshot{State::resolving, trackID, 0, std::nullopt, std::nullopt});
    return acquireLease(LeaseKind::currentAudio);
}

bool PlaybackSession::isCurrent(const Lease& lease) const {
    return activeLeases_.contains(lease) && lease.generation == generation_;
}

PlaybackSession::Lease PlaybackSession::acquireLease(LeaseKind kind) {
    Lease lease{Uuid::random(), kind, generation_};
    activeLeases_.insert(lease);
    return lease;
}

void PlaybackSession::markBuffering(const ResolvedDelivery& delivery, const Lease& lease) {
    if (!isCurrent(lease) || delivery.generation != generation_.delivery) return;
    publish(Snapshot{State::buffering, snapshot_.trackID, delivery.deliveryTimelineOrigin, delivery, std::nullopt});
}

std::optional<PlaybackSession::Lease> PlaybackSession::beginDeliveryRevision() {
    generation_.delivery += 1;
    removeAudioLeases(false);
    if (!snapshot_.trackID) return std::nullopt;
    return acquireLease(LeaseKind::currentAudio);
}

void PlaybackSession::markPlaying(const Lease& lease, double position) {
    if (!isCurrent(lease) || !snapshot_.delivery) return;
    const auto delivery = *snapshot_.delivery;
    publish(Snapshot{State::playing, snapshot_.trackID, position + delivery.deliveryTimelineOrigin, delivery,
                     std::nullopt});
    persistResumePosition();
    lastResumePersistedAt_ = mediaNow();
}

void PlaybackSession::markPaused(const Lease& lease, double position) {
    if (!isCurrent(lease) || !snapshot_.delivery) return;
    const auto delivery = *snapshot_.delivery;
    publish(Snapshot{State::paused, snapshot_.trackID, position + delivery.deliveryTimelineOrigin, delivery,
                     std::nullopt});
    persistResumePosition();
    lastResumePersistedAt_ = mediaNow();
}

void PlaybackSession::pause() { pauseStoring(std::nullopt); }

void PlaybackSession::stopAtStart() {
    if (!snapshot_.trackID) return;
    publish(Snapshot{State::paused, snapshot_.trackID, 0, snapshot_.delivery, std::nullopt});
    storeResumePosition(0);
    lastResumePersistedAt_ = mediaNow();
}

void PlaybackSession::pauseAtEnd() { pauseStoring(0); }

void PlaybackSession::pauseStoring(std::optional<double> storedPosition) {
    if (!snapshot_.trackID) return;
    publish(Snapshot{State::paused, snapshot_.trackID, snapshot_.mediaPosition, snapshot_.delivery, std::nullopt});
    storeResumePosition(storedPosition.value_or(snapshot_.mediaPosition));
    lastResumePersistedAt_ = mediaNow();
}

void PlaybackSession::resume(double at) {
    if (!snapshot_.delivery || !snapshot_.trackID) return;
    const auto delivery = *snapshot_.delivery;
    publish(Snapshot{State::playing, snapshot_.trackID, at + delivery.deliveryTimelineOrigin, delivery, std::nullopt});
}

void PlaybackSession::updatePosition(double backendPosition) {
    if (snapshot_.state != State::playing || !snapshot_.delivery) return;
    const auto delivery = *snapshot_.delivery;
    const double position = backendPosition + delivery.deliveryTimelineOrigin;

    const auto t0 = std::chrono::steady_clock::now();
    publish(Snapshot{State::playing, snapshot_.trackID, position, delivery, std::nullopt});
    const auto snapshotMs = wholeMillisSince(t0);

    std::int64_t persistMs = 0;
    const double now = mediaNow();
    if (now - lastResumePersistedAt_ >= kResumePersistInterval) {
        const auto t1 = std::chrono::steady_clock::now();
        persistResumePosition();
        lastResumePersistedAt_ = now;
        persistMs = wholeMillisSince(t1);
    }
    PlaybackProgressSpans::shared().recordCommit(snapshotMs, persistMs);
}

void PlaybackSession::fail(std::string message, const Lease& lease) {
    if (!isCurrent(lease)) return;
    // A failed track holds no item: it shows its start, where playing it
    // again begins.
    publish(Snapshot{State::failed, snapshot_.trackID, 0, snapshot_.delivery, std::move(message)});
}

std::optional<PlaybackSession::Lease> PlaybackSession::currentAudioLease() {
    if (!snapshot_.trackID) return std::nullopt;
    return acquireLease(LeaseKind::currentAudio);
}

std::optional<PlaybackSession::Lease> PlaybackSession::beginSeek() {
    if (!snapshot_.trackID) return std::nullopt;
    generation_.seek += 1;
    removeAudioLeases(true);
    return acquireLease(LeaseKind::seekAudio);
}

void PlaybackSession::reset() {
    generation_.session += 1;
    generation_.queue += 1;
    generation_.seek = 0;
    generation_.delivery = 0;
    activeLeases_.clear();
    publish(Snapshot{});
}

void PlaybackSession::persistResumePosition() { storeResumePosition(snapshot_.mediaPosition); }

void PlaybackSession::storeResumePosition(double position) {
    if (!snapshot_.trackID) return;
    auto store = readResumeStore(settings_);
    store[*snapshot_.trackID] = position;
    const auto text = json::dump(store);
    settings_.set(kResumeKey, std::vector<std::uint8_t>(text.begin(), text.end()));
}

double PlaybackSession::resumePosition(const std::string& trackID) const {
    const auto store = readResumeStore(settings_);
    const auto entry = store.find(trackID);
    if (entry == store.end() || !entry->is_number()) return 0;
    return entry->get<double>();
}

}  // namespace nadrel
