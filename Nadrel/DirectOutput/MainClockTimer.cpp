/*
 * A helper thread sleeps until each deadline and posts a small task; the shared flag is tested
 * before posting and again inside the task, because a tick may already be queued when cancel()
 * runs.
 */
#include "Nadrel/DirectOutput/MainClockTimer.hpp"

namespace nadrel {

MainClockTimer::MainClockTimer(Clock& clock, MainExecutor& main, Clock::Duration interval, bool repeating,
                               std::function<void()> onTick)
    : cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    // Held by shared pointer so that a task still queued on the executor can outlive the timer.
    auto tick = std::make_shared<std::function<void()>>(std::move(onTick));
    // The first deadline counts from now, not from when the helper runs.
    const auto first = clock.now() + interval;
    thread_ = std::jthread([&clock, &main, interval, repeating, tick, first, cancelled = cancelled_](std::stop_token stop) {
        auto deadline = first;
        do {
            if (!clock.sleepUntil(deadline, stop)) return;
            if (cancelled->load(std::memory_order_acquire)) return;
            main.post([tick, cancelled] {
                if (!cancelled->load(std::memory_order_acquire)) (*tick)();
            });
            // Counting from the previous deadline keeps late wake-ups from adding up: 100 ms ticks
            // aim at 100, 200 and 300.
            deadline += interval;
        } while (repeating && !stop.stop_requested());
    });
}

MainClockTimer::~MainClockTimer() { cancel(); }

void MainClockTimer::cancel() noexcept {
    cancelled_->store(true, std::memory_order_release);
    thread_.request_stop();
}

}  // namespace nadrel
