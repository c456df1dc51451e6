#pragma once

#include <functional>
#include <memory>

namespace nadrel {

/// Tells its observer when the machine is about to sleep and when it woke.
/// Both calls arrive on the main thread. The monitor holds off the sleep
/// until the will-sleep handler has returned (and the work it posted to
/// the main thread has had its turn), as far as the system allows.
class SleepWakeMonitor {
public:
    virtual ~SleepWakeMonitor() = default;
    /// Adds an observer; it is removed when the returned token is released.
    [[nodiscard]] virtual std::shared_ptr<void> observe(std::function<void()> willSleep,
                                                        std::function<void()> didWake) = 0;
};

}  // namespace nadrel
