#pragma once

#include <stop_token>

namespace nadrel {

/// The handle of one piece of the view model's asynchronous work (a task
/// field of the view model). Cancelling asks the work to stop at its next
/// checkpoint; work that is stopped ends without effect. Copies share the
/// same stop state.
class ViewModelTask {
public:
    ViewModelTask() = default;

    void cancel() noexcept { stop_.request_stop(); }
    bool isCancelled() const noexcept { return stop_.stop_requested(); }
    std::stop_token token() const noexcept { return stop_.get_token(); }
    /// Whether two handles are the same task.
    bool operator==(const ViewModelTask& other) const noexcept { return stop_ == other.stop_; }

private:
    std::stop_source stop_;
};

}  // namespace nadrel
