#pragma once

#include "Nadrel/Playback/Coordinator/SleepWakeMonitor.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Power/LogindSleepMonitor.hpp"

#include <map>
#include <memory>

namespace nadrel {

/// Sleep and wake from logind. Observers are called on the main thread; the
/// sleep waits (logind's delay inhibitor) until the main thread has also
/// run the work the observers queued, so playback is paused before the
/// machine sleeps. Without logind nothing is ever reported.
class LogindSleepWakeMonitor final : public SleepWakeMonitor,
                                     public std::enable_shared_from_this<LogindSleepWakeMonitor> {
public:
    static std::shared_ptr<LogindSleepWakeMonitor> create(MainExecutor& main,
                                                          power::LogindSleepMonitor::Options options = {});

    std::shared_ptr<void> observe(std::function<void()> willSleep, std::function<void()> didWake) override;
    bool isWatching() const { return monitor_ != nullptr; }

private:
    struct Observer {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };
    explicit LogindSleepWakeMonitor(MainExecutor& main) : main_(main) {}
    void deliver(bool sleeping);

    MainExecutor& main_;
    std::map<std::uint64_t, Observer> observers_;  // main thread only
    std::uint64_t nextObserver_ = 1;
    std::unique_ptr<power::LogindSleepMonitor> monitor_;
};

}  // namespace nadrel
