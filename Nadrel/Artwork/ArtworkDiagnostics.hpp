#pragma once

#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nadrel {

class MainThreadStallMonitor;

/// Counts what the artwork pipeline does and keeps recent timings. Writes
/// "[artwork][slow]" lines (verbose only), "[artwork][failed]" and
/// "[artwork] generation=" lines (always), and once a second, while verbose
/// diagnostics were on at start, a "[artwork][stats]" line that closes the
/// window and resets it. Lines go to the "artwork" log category.
///
/// Thread-safe: one lock, held only to change fields; lines are written and
/// the stall monitor is read after it is released.
class ArtworkDiagnostics {
public:
    static constexpr std::size_t kSampleLimit = 512;

    /// `stalls` (may be null) gives the "stalls=" figure.
    explicit ArtworkDiagnostics(Clock& clock = SteadyClock::shared(), const MainThreadStallMonitor* stalls = nullptr);
    ~ArtworkDiagnostics();
    ArtworkDiagnostics(const ArtworkDiagnostics&) = delete;
    ArtworkDiagnostics& operator=(const ArtworkDiagnostics&) = delete;

    /// The process-wide instance on the steady clock and the shared stall
    /// monitor.
    static ArtworkDiagnostics& shared();

    void recordMemoryHit();
    void recordDiskHit();
    void recordCoalesced();
    void recordNetworkStarted();
    void recordMissingCover();
    void setLaneLoad(std::int64_t activeForeground, std::int64_t queuedForeground, std::int64_t activePrefetch,
                     std::int64_t queuedPrefetch, std::int64_t subscribers);
    void recordDrop(std::string_view lane);
    void recordCancel(std::string_view lane);
    void recordSkip(std::string_view reason);
    void recordRender(std::string_view surface);
    void recordDemand(std::string_view surface, ArtworkLane lane);
    void recordVisibility(std::string_view surface, bool visible);

    void logSlowDecode(std::int64_t milliseconds, std::string_view key, std::string_view stage);
    void logSlowQueueWait(std::int64_t milliseconds, std::string_view lane, std::string_view key);
    void logSlowNetwork(std::int64_t milliseconds, std::int64_t bytes, std::string_view lane, std::string_view key);
    void logSlowPublish(std::int64_t milliseconds, std::string_view lane, std::string_view key);
    void logFirstImage(std::int64_t milliseconds, std::string_view lane, std::string_view key,
                       std::string_view surface);
    void logFailure(std::string_view lane, std::string_view key, std::string_view error);
    void logGeneration(std::int64_t generation, std::string_view reason);

    /// Starts the once-a-second statistics tick, only when verbose
    /// diagnostics are on now; a second start does nothing.
    void startStatsTimer();
    bool hasStatsTimer() const;
    /// One statistics tick.
    void emitStats();

    struct Counters {
        std::int64_t memoryHits = 0, diskHits = 0, coalesced = 0, networkStarted = 0, droppedBeforeStart = 0,
                     cancelledInFlight = 0, missingCovers = 0, failures = 0, publishes = 0;
        std::map<std::string, std::int64_t> dropsByLane, cancelsByLane;
        bool operator==(const Counters&) const = default;
    };
    struct Gauges {
        std::int64_t activeForeground = 0, queuedForeground = 0, activePrefetch = 0, queuedPrefetch = 0,
                     subscribers = 0;
        bool operator==(const Gauges&) const = default;
    };
    /// The current window's counters and the gauges, for tests and tools.
    Counters counters() const;
    Gauges gauges() const;

    /// 0 for none; else the value at index min(count - 1, trunc(count x 0.95)).
    static std::int64_t percentile95(std::vector<std::int64_t> samples);
    /// "key:count" pairs, largest first, keys ascending among equals; "-" when empty.
    static std::string topCounts(const std::map<std::string, std::int64_t>& table, std::size_t n);

private:
    struct Visibility {
        std::int64_t visible = 0;
        std::int64_t invisible = 0;
    };
    std::int64_t elapsedMilliseconds() const;
    void slowLine(std::string_view kind, std::int64_t milliseconds, std::int64_t threshold, std::string_view lane,
                  std::string_view key, std::string_view suffix) const;
    static void appendSample(std::vector<std::int64_t>& samples, std::int64_t value);

    Clock& clock_;
    const MainThreadStallMonitor* stalls_;
    const Clock::TimePoint sessionStartedAt_;

    mutable Mutex mutex_;
    Counters window_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> publishesByLane_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> skipsByReason_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> rendersBySurface_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> demandBySurface_ GUARDED_BY(mutex_);
    std::map<std::string, std::int64_t> demandByLane_ GUARDED_BY(mutex_);
    std::map<std::string, Visibility> visibilityBySurface_ GUARDED_BY(mutex_);
    Gauges gauges_ GUARDED_BY(mutex_);
    std::vector<std::int64_t> firstImageSamples_ GUARDED_BY(mutex_);
    std::vector<std::int64_t> queueWaitSamples_ GUARDED_BY(mutex_);
    std::vector<std::int64_t> decodeSamples_ GUARDED_BY(mutex_);
    std::vector<std::int64_t> networkSamples_ GUARDED_BY(mutex_);
    std::vector<std::int64_t> publishSamples_ GUARDED_BY(mutex_);
    bool emittedStats_ GUARDED_BY(mutex_) = false;
    bool lastWindowHadActivity_ GUARDED_BY(mutex_) = false;
    bool timerStarted_ GUARDED_BY(mutex_) = false;
    // Last member: stopped and joined before the fields it reads go away.
    std::jthread statsTimer_;
};

}  // namespace nadrel
