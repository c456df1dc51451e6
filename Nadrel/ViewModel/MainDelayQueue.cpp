#include "Nadrel/ViewModel/MainDelayQueue.hpp"

#include <vector>

namespace nadrel {

MainDelayQueue::MainDelayQueue(Clock& clock, MainExecutor& main)
    : clock_(clock), main_(main), thread_([this](std::stop_token stop) { run(stop); }) {}

MainDelayQueue::~MainDelayQueue() {
    thread_.request_stop();
    {
        MutexLock lock(mutex_);
        wake_.request_stop();
    }
    changed_.notify_all();
}

void MainDelayQueue::schedule(Clock::Duration delay, std::function<void()> work) {
    const auto deadline = clock_.now() + delay;
    {
        MutexLock lock(mutex_);
        entries_.emplace(deadline, std::move(work));
        if (sleepingUntil_ && deadline < *sleepingUntil_) wake_.request_stop();
    }
    changed_.notify_all();
}

std::size_t MainDelayQueue::waiting() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

void MainDelayQueue::run(std::stop_token threadStop) {
    while (!threadStop.stop_requested()) {
        Clock::TimePoint deadline;
        std::stop_token wake;
        {
            std::unique_lock lock(mutex_.native());
            changed_.wait(lock, threadStop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !entries_.empty(); });
            if (threadStop.stop_requested()) return;
            [&]() NO_THREAD_SAFETY_ANALYSIS {
                deadline = entries_.begin()->first;
                wake_ = std::stop_source();
                wake = wake_.get_token();
                sleepingUntil_ = deadline;
            }();
        }
        std::stop_callback onThreadStop(threadStop, [this] {
            MutexLock lock(mutex_);
            wake_.request_stop();
        });
        clock_.sleepUntil(deadline, wake);
        std::vector<std::function<void()>> due;
        {
            MutexLock lock(mutex_);
            sleepingUntil_.reset();
            const auto now = clock_.now();
            while (!entries_.empty() && entries_.begin()->first <= now) {
                due.push_back(std::move(entries_.begin()->second));
                entries_.erase(entries_.begin());
            }
        }
        if (threadStop.stop_requested()) return;
        for (auto& work : due) main_.post(std::move(work));
    }
}

}  // namespace nadrel
