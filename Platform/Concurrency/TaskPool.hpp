#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace nadrel {

/// Handle of one unit of asynchronous, cancellable work. Cancelling requests
/// a stop; the work notices at its next checkpoint. A failure crosses to the
/// waiter as the original exception.
template <typename T>
class Task {
public:
    Task(std::stop_source stop, std::shared_future<T> result)
        : stop_(std::move(stop)), result_(std::move(result)) {}

    void cancel() noexcept { stop_.request_stop(); }
    bool isCancelled() const noexcept { return stop_.stop_requested(); }
    /// Blocks until the work ends; rethrows its exception.
    decltype(auto) get() const { return result_.get(); }
    void wait() const { result_.wait(); }
    bool isFinished() const {
        return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    std::stop_source stopSource() const { return stop_; }

private:
    std::stop_source stop_;
    std::shared_future<T> result_;
};

/// A fixed number of worker threads running queued work in order of
/// submission. Work receives a std::stop_token and checks it at checkpoints.
/// The destructor stops every queued and running task and joins.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    template <typename F>
    auto submit(F fn) -> Task<std::invoke_result_t<F, std::stop_token>> {
        using R = std::invoke_result_t<F, std::stop_token>;
        std::stop_source stop;
        auto promise = std::make_shared<std::promise<R>>();
        Task<R> task(stop, promise->get_future().share());
        enqueue([fn = std::move(fn), promise, token = stop.get_token()]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn(token);
                    promise->set_value();
                } else {
                    promise->set_value(fn(token));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        }, stop);
        return task;
    }

    /// A process-wide pool sized to the machine, for code with none injected.
    static TaskPool& shared();

private:
    struct Item {
        std::function<void()> run;
        std::stop_source stop;
    };
    void enqueue(std::function<void()> run, std::stop_source stop);
    void workerLoop(std::stop_token poolStop);

    Mutex mutex_;
    std::condition_variable_any available_;
    std::deque<Item> queue_ GUARDED_BY(mutex_);
    std::vector<std::stop_source> running_ GUARDED_BY(mutex_);
    std::vector<std::jthread> workers_;
};

}  // namespace nadrel
