/*
 * Hands a function to the main thread and blocks the caller until it has run, failed or been given
 * up, with a shared state block carrying completion and error back.
 */
#include "Nadrel/Sync/MainThreadCall.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace nadrel {

bool callOnMainAndWait(MainExecutor& main, std::function<void()> fn, std::stop_token stop) {
    // Waiting here for posted work would block the very thread that has to run it.
    if (main.isCurrent()) {
        fn();
        return true;
    }
    // Shared with the posted work, which may outlive this call when the
    // wait is stopped.
    struct Call {
        std::mutex mutex;
        std::condition_variable_any finished;
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    main.post([call, fn = std::move(fn)] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(call->mutex);
            call->done = true;
            call->error = error;
        }
        call->finished.notify_all();
    });
    std::unique_lock lock(call->mutex);
    // The predicate decides the result, so work already done when the stop arrives still counts as
    // finished.
    if (!call->finished.wait(lock, stop, [&] { return call->done; })) return false;
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

}  // namespace nadrel
