/*
 * Implements the real clock's interruptible sleep and its shared instance.
 */
#include "Platform/Concurrency/Clock.hpp"

#include <condition_variable>
#include <mutex>

namespace nadrel {

bool SteadyClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake resumes waiting until the deadline or a stop.
    const bool stopped = wake.wait_until(lock, stop, deadline, [] { return false; });
    (void)stopped;
    return !stop.stop_requested();
}

SteadyClock& SteadyClock::shared() {
    static SteadyClock clock;
    return clock;
}

}  // namespace nadrel
