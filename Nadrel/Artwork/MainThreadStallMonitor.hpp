#pragma once

#include "Nadrel/Artwork/MainThreadStallWindow.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace nadrel {

/// Measures how late the main thread serves a 25 ms tick and writes, per
/// window of at least ten seconds, "[ui][stall]" when a tick was 250 ms or
/// more late, else "[ui][resume]" when the process was suspended. The
/// artwork statistics read the total stall count.
///
/// Thread-safe; the ticks run on the main executor. The timer thread posts
/// the next tick only after the previous one ran, so a busy main thread
/// gets one late tick, as a coalescing timer source would deliver it.
class MainThreadStallMonitor {
public:
    static constexpr std::int64_t kIntervalMs = 25;
    static constexpr std::int64_t kWindowMs = 10'000;
    static constexpr std::int64_t kReportWorstFromMs = 250;

    explicit MainThreadStallMonitor(Clock& clock = SteadyClock::shared());
    ~MainThreadStallMonitor();
    MainThreadStallMonitor(const MainThreadStallMonitor&) = delete;
    MainThreadStallMonitor& operator=(const MainThreadStallMonitor&) = delete;

    static MainThreadStallMonitor& shared();

    /// Starts ticking on `mainThread`, which must outlive the monitor. A
    /// second call does nothing.
    void start(MainExecutor& mainThread);
    bool isStarted() const;
    /// One timer event, on the main thread.
    void tick();
    std::int64_t stallCount() const;

private:
    Clock& clock_;
    mutable Mutex mutex_;
    bool started_ GUARDED_BY(mutex_) = false;
    Clock::TimePoint lastTickAt_ GUARDED_BY(mutex_);
    std::int64_t stallCount_ GUARDED_BY(mutex_) = 0;
    MainThreadStallWindow window_ GUARDED_BY(mutex_);
    Clock::TimePoint windowStartedAt_ GUARDED_BY(mutex_);
    Clock::TimePoint sessionStartedAt_ GUARDED_BY(mutex_);
    std::atomic<bool> tickPending_{false};
    std::jthread timer_;
};

}  // namespace nadrel
