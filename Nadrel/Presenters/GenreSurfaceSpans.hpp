#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <cstdint>

namespace nadrel {

/// Counts how often the genres page builds a genre's detail and writes, at
/// most once a second and only while verbose diagnostics are on, a
/// "[genres] detail-body perSecond=<n> maxResolveMs=<ms> albums=<n>" line.
/// A quiet second writes nothing: its counts go with the next evaluation.
///
/// Thread-safe: one lock around the counters; the line is written after it
/// is released.
class GenreSurfaceSpans {
public:
    explicit GenreSurfaceSpans(Clock& clock = SteadyClock::shared());
    static GenreSurfaceSpans& shared();

    void recordDetailBody(std::int64_t albums, std::int64_t resolveMs);

private:
    Clock& clock_;
    Mutex mutex_;
    std::int64_t bodyEvaluations_ GUARDED_BY(mutex_) = 0;
    Clock::TimePoint lastReportAt_ GUARDED_BY(mutex_);
    std::int64_t lastResolveMs_ GUARDED_BY(mutex_) = 0;
    std::int64_t lastAlbumCount_ GUARDED_BY(mutex_) = 0;
};

}  // namespace nadrel
