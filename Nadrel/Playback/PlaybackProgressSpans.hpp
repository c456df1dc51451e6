#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <cstdint>

namespace nadrel {

/// Watches how long progress ticks take on the main thread: keeps the maxima
/// and writes them to the diagnostic log every 20 ticks. Thread-safe; the
/// line is written after the lock is released.
class PlaybackProgressSpans {
public:
    static constexpr std::int64_t kReportEvery = 20;

    /// The one process-wide instance, never released.
    static PlaybackProgressSpans& shared();

    /// One tick of the standard backend: time spent in its time callback,
    /// and time until the main thread ran the block queued at its end.
    void recordTick(std::int64_t tickMs, std::int64_t settledMs);
    /// The cost of one position update: publishing, and saving when it saved.
    void recordCommit(std::int64_t snapshotMs, std::int64_t persistMs);

    PlaybackProgressSpans() = default;

private:
    Mutex mutex_;
    std::int64_t samples_ GUARDED_BY(mutex_) = 0;
    std::int64_t maxTickMs_ GUARDED_BY(mutex_) = 0;
    std::int64_t maxSettledMs_ GUARDED_BY(mutex_) = 0;
    std::int64_t maxCommitMs_ GUARDED_BY(mutex_) = 0;
    std::int64_t maxSnapshotMs_ GUARDED_BY(mutex_) = 0;
    std::int64_t maxPersistMs_ GUARDED_BY(mutex_) = 0;
};

}  // namespace nadrel
