#include "Nadrel/Artwork/MainThreadStallMonitor.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Log/LogSink.hpp"

#include <string>
#include <utility>

namespace nadrel {
namespace {

std::int64_t millisecondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return static_cast<std::int64_t>(Clock::seconds(to - from) * 1000.0);
}

}  // namespace

MainThreadStallMonitor::MainThreadStallMonitor(Clock& clock) : clock_(clock) {
    const auto now = clock_.now();
    MutexLock lock(mutex_);
    lastTickAt_ = now;
    windowStartedAt_ = now;
    sessionStartedAt_ = now;
}

MainThreadStallMonitor::~MainThreadStallMonitor() {
    timer_.request_stop();
    if (timer_.joinable()) timer_.join();
}

MainThreadStallMonitor& MainThreadStallMonitor::shared() {
    static MainThreadStallMonitor instance;
    return instance;
}

void MainThreadStallMonitor::start(MainExecutor& mainThread) {
    {
        MutexLock lock(mutex_);
        if (started_) return;
        started_ = true;
        const auto now = clock_.now();
        lastTickAt_ = now;
        windowStartedAt_ = now;
        sessionStartedAt_ = now;
    }
    timer_ = std::jthread([this, &mainThread](std::stop_token stop) {
        auto next = clock_.now();
        for (;;) {
            next += std::chrono::milliseconds(kIntervalMs);
            if (!clock_.sleepUntil(next, stop)) return;
            if (tickPending_.exchange(true)) continue;
            mainThread.post([this] {
                tickPending_ = false;
                tick();
            });
        }
    });
}

bool MainThreadStallMonitor::isStarted() const {
    MutexLock lock(mutex_);
    return started_;
}

std::int64_t MainThreadStallMonitor::stallCount() const {
    MutexLock lock(mutex_);
    return stallCount_;
}

void MainThreadStallMonitor::tick() {
    const auto now = clock_.now();
    MainThreadStallWindow closed;
    std::int64_t t = 0;
    {
        MutexLock lock(mutex_);
        const auto gap = millisecondsBetween(lastTickAt_, now);
        lastTickAt_ = now;
        if (window_.record(gap - kIntervalMs)) ++stallCount_;
        if (millisecondsBetween(windowStartedAt_, now) < kWindowMs) return;
        closed = std::exchange(window_, MainThreadStallWindow{});
        windowStartedAt_ = now;
        t = millisecondsBetween(sessionStartedAt_, now);
    }
    const auto n = [](std::int64_t value) { return std::to_string(value); };
    if (closed.worstMs >= kReportWorstFromMs) {
        // Numbers only: nothing to redact, and "t=" must stay readable.
        log::write(kLogSubsystem, "ui",
                   "[ui][stall] t=" + n(t) + "ms window=10s stalls=" + n(closed.count) + " worst=" +
                       n(closed.worstMs) + "ms total=" + n(closed.totalMs) + "ms suspensions=" +
                       n(closed.suspensions),
                   log::LogLevel::error, log::Redaction::doneByWriter);
    } else if (closed.suspensions >= 1) {
        log::write(kLogSubsystem, "ui", "[ui][resume] t=" + n(t) + "ms suspensions=" + n(closed.suspensions),
                   log::LogLevel::standard, log::Redaction::doneByWriter);
    }
}

}  // namespace nadrel
