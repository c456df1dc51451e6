#include "Nadrel/DirectOutput/FirstPCMWatchdog.hpp"

namespace nadrel {

FirstPCMWatchdog::FirstPCMWatchdog(Clock& clock, MainExecutor& main, double budgetSeconds,
                                   std::function<void()> onExpiry)
    : clock_(clock), main_(main), budget_(budgetSeconds), onExpiry_(std::move(onExpiry)) {}

FirstPCMWatchdog::~FirstPCMWatchdog() { cancel(); }

void FirstPCMWatchdog::arm() {
    cancel();
    hasExpired_ = false;
    // The timer's tick runs on the main thread and is dropped once the
    // timer is cancelled, which destruction does first: `this` is alive
    // whenever it runs.
    task_ = std::make_unique<MainClockTimer>(clock_, main_, Clock::fromSeconds(budget_), false, [this] { expire(); });
}

void FirstPCMWatchdog::cancel() noexcept {
    if (task_) task_->cancel();
    task_.reset();
}

void FirstPCMWatchdog::expire() {
    task_.reset();
    hasExpired_ = true;
    // The expiry may destroy this watchdog (its owner drops it while
    // failing the preparation): nothing of `this` is touched afterwards.
    auto onExpiry = onExpiry_;
    if (onExpiry) onExpiry();
}

}  // namespace nadrel
