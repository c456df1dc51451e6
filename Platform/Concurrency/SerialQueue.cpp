/*
 * Runs posted functions one at a time on a single thread. post() and the destructor change the
 * shared state under mutex_ and then notify; run() takes one function per round.
 */
#include "Platform/Concurrency/SerialQueue.hpp"

namespace nadrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    worker_.join();
}

void SerialQueue::post(std::function<void()> fn) {
    {
        MutexLock lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    available_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_.native());
            available_.wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return stopping_ || !queue_.empty(); });
            const bool done = [&]() NO_THREAD_SAFETY_ANALYSIS {
                // Empty here means stopping_ ended the wait, so work queued before shutdown has
                // already been taken.
                if (queue_.empty()) return true;
                next = std::move(queue_.front());
                queue_.pop_front();
                return false;
            }();
            if (done) return;
        }
        // Called without the lock, so the work itself may post().
        next();
    }
}

}  // namespace nadrel
