#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace nadrel {

/// A timer on a Clock whose ticks run on the main executor: once after
/// `interval`, or every `interval` when repeating. A helper thread only
/// sleeps on the clock and posts; cancel() (main thread) makes every tick
/// still queued do nothing, so no tick runs after it. Destruction cancels
/// and joins the helper, which never waits for the main thread.
class MainClockTimer {
public:
    MainClockTimer(Clock& clock, MainExecutor& main, Clock::Duration interval, bool repeating,
                   std::function<void()> onTick);
    ~MainClockTimer();
    MainClockTimer(const MainClockTimer&) = delete;
    MainClockTimer& operator=(const MainClockTimer&) = delete;

    void cancel() noexcept;

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::jthread thread_;
};

}  // namespace nadrel
