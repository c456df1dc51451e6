#pragma once

#include "Nadrel/DirectOutput/MainClockTimer.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <functional>
#include <memory>

namespace nadrel {

/// The deadline of a stream's first PCM: once armed, `onExpiry` runs on the
/// main thread after `budget` seconds on the clock unless the watchdog was
/// cancelled, re-armed or destroyed first. Main thread only; destruction
/// cancels the wait, so an expiry never runs after the watchdog is gone.
class FirstPCMWatchdog {
public:
    FirstPCMWatchdog(Clock& clock, MainExecutor& main, double budgetSeconds, std::function<void()> onExpiry);
    ~FirstPCMWatchdog();
    FirstPCMWatchdog(const FirstPCMWatchdog&) = delete;
    FirstPCMWatchdog& operator=(const FirstPCMWatchdog&) = delete;

    /// Starts the wait, or starts it again from now; clears hasExpired().
    void arm();
    /// Ends the wait without an expiry.
    void cancel() noexcept;

    double budget() const noexcept { return budget_; }
    bool isArmed() const noexcept { return task_ != nullptr; }
    /// The wait ran out (and onExpiry ran).
    bool hasExpired() const noexcept { return hasExpired_; }

private:
    void expire();

    Clock& clock_;
    MainExecutor& main_;
    double budget_;
    std::function<void()> onExpiry_;
    std::unique_ptr<MainClockTimer> task_;
    bool hasExpired_ = false;
};

}  // namespace nadrel
