/*
 * Splits a one-second tick between two threads: the helper loop in the constructor sleeps and
 * posts, and Shared::judge() on the main thread counts and decides whether to go on. Each turn is
 * a round trip in which `goesOn` carries the verdict and `judgedCount` releases the helper. The
 * helper and the posted work share ownership of Shared, so a second still queued when the timer is
 * destroyed finds valid state, sees `cancelled` and does nothing.
 */
#include "Nadrel/ViewModel/ScrobbleTimer.hpp"

#include "Platform/Concurrency/Mutex.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>

namespace nadrel {
namespace {

constexpr double kMinimumSeconds = 30;
constexpr double kMaximumSeconds = 240;
constexpr double kShareOfDuration = 0.5;

}  // namespace

struct ScrobbleTimer::Shared {
    double threshold = 0;
    std::function<Second()> second;
    std::function<void()> reached;

    // Main thread only.
    std::int64_t listened = 0;
    bool ended = false;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> asleep{false};
    std::atomic<std::int64_t> handedOver{0};

    // The hand-over of one second: the helper waits until the main thread
    // judged it.
    Mutex mutex;
    std::condition_variable_any judged;
    // The number of the last judged turn. The helper compares it with its own turn, so a
    // notification sent before it starts waiting is not lost.
    std::int64_t judgedCount GUARDED_BY(mutex) = 0;

    /// Main thread: judges one second; true while the timer goes on.
    bool judge() {
        if (ended) return false;
        if (cancelled.load(std::memory_order_acquire)) {
            ended = true;
            return false;
        }
        switch (second()) {
            case Second::ownerGone: ended = true; return false;
            case Second::notCounted: return true;
            case Second::counted: break;
        }
        ++listened;
        // A fractional threshold rounds up to whole seconds: 30.5 is reached by the 31st counted
        // second.
        if (static_cast<double>(listened) < threshold) return true;
        ended = true;
        // Checked again because `second` may itself have cancelled the timer. `ended` is already
        // set, so hasEnded() is true inside `reached`.
        if (!cancelled.load(std::memory_order_acquire)) reached();
        return false;
    }
};

double ScrobbleTimer::thresholdSeconds(std::optional<double> duration) noexcept {
    if (!duration) return kMinimumSeconds;
    // Handled first because comparisons with NaN are false: std::max(30, NaN) returns 30, which
    // would turn the NaN into an ordinary threshold.
    if (std::isnan(*duration)) return std::numeric_limits<double>::quiet_NaN();
    // 200 s needs 100 s, 40 s is raised from 20 to 30, and 600 s is held at 240 instead of 300.
    // Zero and negative durations give 30.
    return std::min(kMaximumSeconds, std::max(kMinimumSeconds, *duration * kShareOfDuration));
}

ScrobbleTimer::ScrobbleTimer(Clock& clock, MainExecutor& main, double thresholdSeconds,
                             std::function<Second()> second, std::function<void()> reached)
    : shared_(std::make_shared<Shared>()) {
    shared_->threshold = thresholdSeconds;
    shared_->second = std::move(second);
    shared_->reached = std::move(reached);
    thread_ = std::jthread([&clock, &main, shared = shared_](std::stop_token stop) {
        for (std::int64_t turn = 1;; ++turn) {
            // Taken afresh each turn, so time spent waiting for the main thread is not made up
            // later by a burst of ticks.
            const auto deadline = clock.now() + std::chrono::seconds(1);
            shared->asleep.store(true, std::memory_order_release);
            const bool slept = clock.sleepUntil(deadline, stop);
            shared->asleep.store(false, std::memory_order_release);
            if (!slept || shared->cancelled.load(std::memory_order_acquire)) return;

            // A new flag for each turn, owned jointly with the posted work, which may run after
            // the helper has stopped waiting and returned.
            auto goesOn = std::make_shared<std::atomic<bool>>(true);
            main.post([shared, goesOn, turn] {
                goesOn->store(shared->judge(), std::memory_order_release);
                MutexLock lock(shared->mutex);
                shared->judgedCount = turn;
                shared->judged.notify_all();
            });
            shared->handedOver.fetch_add(1, std::memory_order_release);
            {
                std::unique_lock lock(shared->mutex.native());
                // False means a stop was requested before the main thread judged this turn.
                // Without the stop token, destroying the timer on the main thread would deadlock:
                // the join would wait for a judgement that this same thread has yet to run.
                const bool wasJudged = shared->judged.wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS {
                    return shared->judgedCount >= turn;
                });
                if (!wasJudged) return;
            }
            if (!goesOn->load(std::memory_order_acquire)) return;
        }
    });
}

ScrobbleTimer::~ScrobbleTimer() { cancel(); }

void ScrobbleTimer::cancel() noexcept {
    // Both steps are needed: the flag silences a second already posted, and the stop request ends
    // the helper's sleep or wait.
    shared_->cancelled.store(true, std::memory_order_release);
    thread_.request_stop();
}

bool ScrobbleTimer::isCancelled() const noexcept { return shared_->cancelled.load(std::memory_order_acquire); }
std::int64_t ScrobbleTimer::listenedSeconds() const noexcept { return shared_->listened; }
bool ScrobbleTimer::hasEnded() const noexcept { return shared_->ended; }
bool ScrobbleTimer::isAsleep() const noexcept { return shared_->asleep.load(std::memory_order_acquire); }
std::int64_t ScrobbleTimer::secondsHandedOver() const noexcept {
    return shared_->handedOver.load(std::memory_order_acquire);
}

}  // namespace nadrel
