#pragma once

#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/EnumText.hpp"
#include "Platform/Settings/Settings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace nadrel {

/// The single record of what is playing, and the counters and leases that
/// keep the coordinator's asynchronous steps from acting on an attempt that
/// was superseded. Every step carries a lease; a step whose lease is no
/// longer current changes nothing. Operations whose guard fails return
/// without a change and without an error.
///
/// Main thread only; the coordinator is the only writer, views observe the
/// snapshot.
class PlaybackSession {
public:
    enum class State { idle, resolving, buffering, playing, paused, failed };

    struct Snapshot {
        State state = State::idle;
        std::optional<std::string> trackID;
        double mediaPosition = 0;  // seconds on the track's own timeline
        std::optional<ResolvedDelivery> delivery;
        std::optional<std::string> message;  // failure text, set only by fail

        bool operator==(const Snapshot&) const = default;
    };

    enum class LeaseKind { currentAudio, seekAudio, nextAudio, visibleArtwork, offlineDownload, metadataSync };

    struct Generation {
        std::int64_t session = 0;
        std::int64_t queue = 0;
        std::int64_t seek = 0;
        std::int64_t delivery = 0;
        bool operator==(const Generation&) const = default;
    };

    struct Lease {
        Uuid id;
        LeaseKind kind = LeaseKind::currentAudio;
        Generation generation;
        bool operator==(const Lease&) const = default;
    };

    struct LeaseHash {
        std::size_t operator()(const Lease& lease) const noexcept {
            return HashBuilder()
                .add(lease.id).add(lease.kind)
                .add(lease.generation.session).add(lease.generation.queue)
                .add(lease.generation.seek).add(lease.generation.delivery)
                .value();
        }
    };

    static constexpr const char* kResumeKey = "nadrel.playback.resume.v1";
    static constexpr double kResumePersistInterval = 5.0;

    /// `mediaClock` is the monotonic clock whose time since its epoch (boot,
    /// for the real clock) paces the resume writes; both must outlive the
    /// session.
    PlaybackSession(Settings& settings, const Clock& mediaClock);

    const Snapshot& snapshot() const noexcept { return snapshot_; }
    std::int64_t sessionGeneration() const noexcept { return generation_.session; }
    std::int64_t queueGeneration() const noexcept { return generation_.queue; }
    std::int64_t seekGeneration() const noexcept { return generation_.seek; }
    std::int64_t deliveryGeneration() const noexcept { return generation_.delivery; }
    const std::unordered_set<Lease, LeaseHash>& activeLeases() const noexcept { return activeLeases_; }
    double lastResumePersistedAt() const noexcept { return lastResumePersistedAt_; }

    /// Called after every published snapshot change.
    void setSnapshotObserver(std::function<void(const Snapshot&)> observer) { observer_ = std::move(observer); }
    /// Also called after every published change, for the owner's transport
    /// controls; independent of the snapshot observer the views set.
    void setTransportObserver(std::function<void()> observer) { transportObserver_ = std::move(observer); }

    Lease begin(const std::string& trackID);
    bool isCurrent(const Lease& lease) const;
    Lease acquireLease(LeaseKind kind);
    void markBuffering(const ResolvedDelivery& delivery, const Lease& lease);
    std::optional<Lease> beginDeliveryRevision();
    void markPlaying(const Lease& lease, double position);
    /// The first audio of a start that was paused meanwhile: ready at
    /// `position` (as markPlaying takes it) and paused there.
    void markPaused(const Lease& lease, double position);
    void pause();
    void resume(double at);
    /// One progress tick: publishes the position and saves it at most once
    /// per resume interval.
    void updatePosition(double backendPosition);
    /// The track failed: its position becomes 0 (nothing is loaded).
    void fail(std::string message, const Lease& lease);
    /// A fresh lease that always passes fail's guard, for failing the
    /// session from a path whose own lease was lost; none when idle.
    std::optional<Lease> currentAudioLease();
    std::optional<Lease> beginSeek();
    void reset();

    void persistResumePosition();
    /// pause() for a track played to its end: its stored position becomes 0,
    /// so a later restore starts it from the top; the snapshot keeps its
    /// position.
    void pauseAtEnd();
    /// Playback was stopped: the track stays, paused at its start, and is
    /// stored to resume from there.
    void stopAtStart();
    /// The stored position of a track; 0 when none is stored.
    double resumePosition(const std::string& trackID) const;

private:
    void publish(Snapshot snapshot);
    void removeAudioLeases(bool seekOnly);
    double mediaNow() const;
    void storeResumePosition(double position);
    /// Publishes the paused snapshot and stores `storedPosition`, or the
    /// snapshot's position when none, as where to resume.
    void pauseStoring(std::optional<double> storedPosition);

    Settings& settings_;
    const Clock& mediaClock_;
    Snapshot snapshot_;
    Generation generation_;
    std::unordered_set<Lease, LeaseHash> activeLeases_;
    double lastResumePersistedAt_ = 0;
    std::function<void(const Snapshot&)> observer_;
    std::function<void()> transportObserver_;
};

template <>
struct EnumText<PlaybackSession::State> {
    static constexpr std::array cases{
        std::pair{PlaybackSession::State::idle, std::string_view("idle")},
        std::pair{PlaybackSession::State::resolving, std::string_view("resolving")},
        std::pair{PlaybackSession::State::buffering, std::string_view("buffering")},
        std::pair{PlaybackSession::State::playing, std::string_view("playing")},
        std::pair{PlaybackSession::State::paused, std::string_view("paused")},
        std::pair{PlaybackSession::State::failed, std::string_view("failed")},
    };
};

}  // namespace nadrel
