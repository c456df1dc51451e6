/*
 * Worker threads take items from one queue, each item carrying its stop source. While an item
 * runs, a copy of that source sits in running_, so the destructor can request a stop on waiting
 * and running work alike.
 */
#include "Platform/Concurrency/TaskPool.hpp"

#include <algorithm>

namespace nadrel {

TaskPool::TaskPool(std::size_t threads) {
    // With zero workers, queued work would never run and its waiters would block forever.
    threads = std::max<std::size_t>(threads, 1);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
    }
}

TaskPool::~TaskPool() {
    {
        MutexLock lock(mutex_);
        for (auto& item : queue_) item.stop.request_stop();
        for (auto& stop : running_) stop.request_stop();
    }
    for (auto& worker : workers_) worker.request_stop();
    available_.notify_all();
    workers_.clear();  // joins; queued work still runs and sees its stop request
}

void TaskPool::enqueue(std::function<void()> run, std::stop_source stop) {
    {
        MutexLock lock(mutex_);
        queue_.push_back(Item{std::move(run), std::move(stop)});
    }
    available_.notify_one();
}

void TaskPool::workerLoop(std::stop_token poolStop) {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_.native());
            // A pool stop also ends this wait, but queued items are still taken, so their futures
            // get a result.
            available_.wait(lock, poolStop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !queue_.empty(); });
            [&]() NO_THREAD_SAFETY_ANALYSIS {
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
                running_.push_back(item.stop);
            }();
            if (!item.run) return;  // pool stopping with nothing left
        }
        item.run();
        MutexLock lock(mutex_);
        // Stop sources compare equal when they share one stop state, which finds this item's
        // entry.
        auto it = std::find_if(running_.begin(), running_.end(),
                               [&](const std::stop_source& s) { return s == item.stop; });
        if (it != running_.end()) running_.erase(it);
    }
}

TaskPool& TaskPool::shared() {
    // hardware_concurrency() may answer 0; the pool then gets 4 threads, while 16 gives 16.
    static TaskPool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace nadrel
