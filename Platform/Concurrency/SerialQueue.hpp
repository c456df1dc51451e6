#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace nadrel {

/// One worker thread that runs posted work in order: the serial queues the
/// program names ("com.tarv.nadrel.dsd-decode", ...). The destructor runs
/// what is already queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    void post(std::function<void()> fn);
    bool isCurrent() const noexcept { return std::this_thread::get_id() == worker_.get_id(); }

    /// Runs fn on the queue and waits for its result; runs inline when the
    /// caller already is the queue, so nested calls cannot deadlock.
    template <typename F>
    auto sync(F fn) -> std::invoke_result_t<F> {
        if (isCurrent()) return fn();
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    void run();

    std::string label_;
    Mutex mutex_;
    std::condition_variable_any available_;
    std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

}  // namespace nadrel
