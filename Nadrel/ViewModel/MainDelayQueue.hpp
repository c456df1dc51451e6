#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>

namespace nadrel {

/// Runs work on the main executor after a delay on a Clock, for many short
/// waits at once (every album cell waits 80 ms before it asks for its
/// cover): one helper thread sleeps until the earliest deadline and posts
/// what is due. Work is posted whether or not its caller still wants it;
/// the work itself checks its task on the main thread, where it also
/// reports the end of a request that was cancelled during its wait.
///
/// Thread-safe. The lock guards only the table; the helper sleeps and posts
/// without it. Destruction stops and joins the helper; work not yet posted
/// is dropped.
class MainDelayQueue {
public:
    MainDelayQueue(Clock& clock, MainExecutor& main);
    ~MainDelayQueue();
    MainDelayQueue(const MainDelayQueue&) = delete;
    MainDelayQueue& operator=(const MainDelayQueue&) = delete;

    void schedule(Clock::Duration delay, std::function<void()> work);

    /// Entries not yet posted.
    std::size_t waiting() const;

private:
    void run(std::stop_token threadStop);

    Clock& clock_;
    MainExecutor& main_;
    mutable Mutex mutex_;
    std::condition_variable_any changed_;
    std::multimap<Clock::TimePoint, std::function<void()>> entries_ GUARDED_BY(mutex_);
    // Interrupts the helper's current sleep when an earlier deadline arrives.
    std::stop_source wake_ GUARDED_BY(mutex_);
    std::optional<Clock::TimePoint> sleepingUntil_ GUARDED_BY(mutex_);
    // Last member: joined before the fields it uses go away.
    std::jthread thread_;
};

}  // namespace nadrel
