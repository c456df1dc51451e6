/*
 * Relays logind's sleep and wake reports to registered observers on the main thread. The monitor's
 * callback only posts; deliver then calls the observers and, for a sleep, queues the release of
 * the delay behind whatever they posted.
 */
#include "Nadrel/Playback/Coordinator/LogindSleepWakeMonitor.hpp"

namespace nadrel {

std::shared_ptr<LogindSleepWakeMonitor> LogindSleepWakeMonitor::create(MainExecutor& main,
                                                                       power::LogindSleepMonitor::Options options) {
    std::shared_ptr<LogindSleepWakeMonitor> monitor(new LogindSleepWakeMonitor(main));
    // Held weakly because monitor_, which keeps this callback, belongs to the object itself; a
    // strong pointer would form a cycle.
    std::weak_ptr<LogindSleepWakeMonitor> weak = monitor;
    monitor->monitor_ = power::LogindSleepMonitor::start(std::move(options), [weak, &main](bool sleeping) {
        main.post([weak, sleeping] {
            if (auto self = weak.lock()) self->deliver(sleeping);
        });
    });
    return monitor;
}

std::shared_ptr<void> LogindSleepWakeMonitor::observe(std::function<void()> willSleep, std::function<void()> didWake) {
    const auto id = nextObserver_++;
    observers_[id] = Observer{std::move(willSleep), std::move(didWake)};
    std::weak_ptr<LogindSleepWakeMonitor> weak = weak_from_this();
    // The deleter runs although the pointer is null, so the token's lifetime is the registration.
    // Testing the token for null says nothing about it.
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto self = weak.lock()) self->observers_.erase(id);
    });
}

void LogindSleepWakeMonitor::deliver(bool sleeping) {
    // A copy, so a handler may add or drop observers without upsetting the loop; one dropped
    // meanwhile is still called this round.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        const auto& handler = sleeping ? observer.willSleep : observer.didWake;
        if (handler) handler();
    }
    if (!sleeping) return;
    // The observers queue their pause on the main thread; the release is
    // queued after it, so the machine sleeps only once playback is paused.
    main_.post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->monitor_) self->monitor_->releaseDelay();
    });
}

}  // namespace nadrel
