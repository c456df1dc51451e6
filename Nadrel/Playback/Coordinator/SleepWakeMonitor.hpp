#pragma once

#include <functional>

namespace nadrel {

/// Tells its observer when the machine is about to sleep and when it woke.
/// Both calls arrive on the main thread. The monitor holds off the sleep
/// until the will-sleep handler has returned (and the work it posted to
/// the main thread has had its turn), as far as the system allows.
class SleepWakeMonitor {
public:
    virtual ~SleepWakeMonitor() = default;
    /// Replaces the handlers; empty functions remove them.
    virtual void setHandlers(std::function<void()> willSleep, std::function<void()> didWake) = 0;
};

}  // namespace nadrel
