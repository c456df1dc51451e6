#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace nadrel {

/// Counts the seconds of one track start that the listener really heard and
/// reports once when enough of them add up.
///
/// A helper thread only sleeps on the clock, one second at a time, and
/// then hands the second to the main thread, where `second` tells whether
/// it counts (the session plays the scheduled track) and, once the count
/// reaches the threshold, `reached` runs. The helper waits for that answer
/// before it sleeps again, so each sleep starts when the previous second
/// was judged, and a fake clock advanced one second at a time counts
/// exactly one second.
///
/// Cancelling (main thread) or destroying the timer makes every second
/// still queued do nothing; destruction joins the helper, which never
/// waits for the main thread without also watching its stop request.
class ScrobbleTimer {
public:
    enum class Second { counted, notCounted, ownerGone };

    /// Track duration (seconds, absent when unknown) to the seconds of
    /// playing a play needs: half the track, at least 30 and at most 240;
    /// 30 without a duration. A duration that is not a number gives NaN,
    /// which schedules nothing.
    static double thresholdSeconds(std::optional<double> duration) noexcept;

    /// Starts counting at once. `second` and `reached` run on the main
    /// thread; `reached` at most once. The clock and executor must outlive
    /// the timer. `thresholdSeconds` must be greater than 0.
    ScrobbleTimer(Clock& clock, MainExecutor& main, double thresholdSeconds, std::function<Second()> second,
                  std::function<void()> reached);
    ~ScrobbleTimer();
    ScrobbleTimer(const ScrobbleTimer&) = delete;
    ScrobbleTimer& operator=(const ScrobbleTimer&) = delete;

    /// No second judged after this call counts, and `reached` will not run.
    void cancel() noexcept;
    bool isCancelled() const noexcept;
    /// Main thread: the seconds counted so far, and whether the timer ended
    /// (reached, cancelled or its owner gone).
    std::int64_t listenedSeconds() const noexcept;
    bool hasEnded() const noexcept;

    /// For tests driving a fake clock: whether the helper sleeps now (its
    /// deadline was taken before this turned true), and how many seconds it
    /// has handed to the main thread.
    bool isAsleep() const noexcept;
    std::int64_t secondsHandedOver() const noexcept;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace nadrel
