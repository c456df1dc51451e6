#include "Nadrel/Playback/PlaybackProgressSpans.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <algorithm>
#include <string>

namespace nadrel {

PlaybackProgressSpans& PlaybackProgressSpans::shared() {
    static auto* instance = new PlaybackProgressSpans();
    return *instance;
}

void PlaybackProgressSpans::recordTick(std::int64_t tickMs, std::int64_t settledMs) {
    std::int64_t samples = 0, maxTick = 0, maxSettled = 0, maxCommit = 0, maxSnapshot = 0, maxPersist = 0;
    {
        MutexLock lock(mutex_);
        samples_ += 1;
        maxTickMs_ = std::max(maxTickMs_, tickMs);
        maxSettledMs_ = std::max(maxSettledMs_, settledMs);
        if (samples_ < kReportEvery) return;
        samples = samples_;
        maxTick = maxTickMs_;
        maxSettled = maxSettledMs_;
        maxCommit = maxCommitMs_;
        maxSnapshot = maxSnapshotMs_;
        maxPersist = maxPersistMs_;
        samples_ = maxTickMs_ = maxSettledMs_ = maxCommitMs_ = maxSnapshotMs_ = maxPersistMs_ = 0;
    }
    runtimeLog("playback", "progressTicks n=" + std::to_string(samples) + " maxTick=" + std::to_string(maxTick) +
                               "ms maxSettled=" + std::to_string(maxSettled) + "ms maxCommit=" +
                               std::to_string(maxCommit) + "ms maxSnapshot=" + std::to_string(maxSnapshot) +
                               "ms maxPersist=" + std::to_string(maxPersist) + "ms");
}

void PlaybackProgressSpans::recordCommit(std::int64_t snapshotMs, std::int64_t persistMs) {
    MutexLock lock(mutex_);
    maxSnapshotMs_ = std::max(maxSnapshotMs_, snapshotMs);
    maxPersistMs_ = std::max(maxPersistMs_, persistMs);
    maxCommitMs_ = std::max(maxCommitMs_, snapshotMs + persistMs);
}

}  // namespace nadrel
