#pragma once

#include <functional>

namespace nadrel {

/// The main thread as core code sees it. In the program the Qt event loop
/// implements it; tests use ManualExecutor and drain it themselves.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    /// Queues fn to run on the main thread. Thread-safe.
    virtual void post(std::function<void()> fn) = 0;
    /// Whether the caller runs on the main thread now.
    virtual bool isCurrent() const = 0;
};

}  // namespace nadrel
