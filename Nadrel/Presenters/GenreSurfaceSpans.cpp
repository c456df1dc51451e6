/*
 * Adds each detail build to shared counters and, once a second or more has passed since the last
 * report, copies them to locals, resets them and logs the copies.
 */
#include "Nadrel/Presenters/GenreSurfaceSpans.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <algorithm>
#include <string>

namespace nadrel {

GenreSurfaceSpans::GenreSurfaceSpans(Clock& clock) : clock_(clock) {
    const MutexLock lock(mutex_);
    // Starting the interval at construction keeps the very first build from being reported at
    // once.
    lastReportAt_ = clock_.now();
}

GenreSurfaceSpans& GenreSurfaceSpans::shared() {
    static GenreSurfaceSpans spans;
    return spans;
}

void GenreSurfaceSpans::recordDetailBody(std::int64_t albums, std::int64_t resolveMs) {
    std::int64_t count = 0;
    std::int64_t maxResolve = 0;
    std::int64_t albumCount = 0;
    {
        const MutexLock lock(mutex_);
        ++bodyEvaluations_;
        // Holds the longest lookup since the last report, while the album count is just the
        // latest: lookups of 3, 8 and 5 ms give maxResolveMs=8.
        lastResolveMs_ = std::max(lastResolveMs_, resolveMs);
        lastAlbumCount_ = albums;
        const auto now = clock_.now();
        if (Clock::seconds(now - lastReportAt_) < 1.0) return;
        count = bodyEvaluations_;
        maxResolve = lastResolveMs_;
        albumCount = lastAlbumCount_;
        bodyEvaluations_ = 0;
        lastResolveMs_ = 0;
        lastReportAt_ = now;
    }
    if (!isVerboseDiagnosticsEnabled()) return;
    runtimeLog("genres", "detail-body perSecond=" + std::to_string(count) + " maxResolveMs=" +
                             std::to_string(maxResolve) + " albums=" + std::to_string(albumCount));
}

}  // namespace nadrel
