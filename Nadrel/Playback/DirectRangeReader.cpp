/*
 * Turns the callback-driven range loader into blocking calls. Each call makes a Waiter and a
 * request whose callbacks fill it, hands the request to the loader and sleeps in await until the
 * loader finishes or drops it, or the stop token fires. Caller and callbacks share ownership of
 * the Waiter, so a late callback still finds live memory. Nothing is kept between calls, which
 * lets them overlap.
 */
#include "Nadrel/Playback/DirectRangeReader.hpp"

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Errors/Error.hpp"

#include <condition_variable>
#include <cstring>
#include <memory>

namespace nadrel {

namespace {

/// What the loader's callbacks share with the waiting thread. The callbacks
/// may outlive the wait (a late piece after a stop), so they write only
/// while the waiter is still there.
struct Waiter {
    Mutex mutex;
    std::condition_variable_any changed;
    std::span<std::byte> out GUARDED_BY(mutex);
    std::size_t filled GUARDED_BY(mutex) = 0;
    bool done GUARDED_BY(mutex) = false;
    bool abandoned GUARDED_BY(mutex) = false;
    // Set under the mutex before await returns or throws; from then on respondWithData must not
    // touch `out`, whose memory belongs to the caller.
    bool gone GUARDED_BY(mutex) = false;
    std::exception_ptr error GUARDED_BY(mutex);
    std::optional<DirectRangeResourceLoader::ContentInformation> information GUARDED_BY(mutex);
};

std::shared_ptr<DirectRangeResourceLoader::LoadingRequest> makeRequest(const std::shared_ptr<Waiter>& waiter) {
    auto request = std::make_shared<DirectRangeResourceLoader::LoadingRequest>();
    request->fillContentInformation = [waiter](const DirectRangeResourceLoader::ContentInformation& information) {
        MutexLock lock(waiter->mutex);
        waiter->information = information;
    };
    request->respondWithData = [waiter](std::span<const std::byte> bytes) {
        MutexLock lock(waiter->mutex);
        if (waiter->gone) return;
        // The loader never hands over more than the range asked for.
        const auto room = waiter->out.size() - waiter->filled;
        // With a 300-byte span and 256 bytes filled, a 100-byte piece would copy only 44. The copy
        // runs under the mutex, so await cannot return in the middle of it.
        const auto count = std::min(room, bytes.size());
        if (count > 0) std::memcpy(waiter->out.data() + waiter->filled, bytes.data(), count);
        waiter->filled += count;
    };
    request->finishLoading = [waiter](std::exception_ptr error) {
        {
            MutexLock lock(waiter->mutex);
            waiter->done = true;
            waiter->error = std::move(error);
        }
        waiter->changed.notify_all();
    };
    request->abandoned = [waiter] {
        {
            MutexLock lock(waiter->mutex);
            waiter->abandoned = true;
        }
        waiter->changed.notify_all();
    };
    return request;
}

/// Waits until the loader finished or dropped the request, or `stop`.
void await(DirectRangeResourceLoader& loader, const std::shared_ptr<DirectRangeResourceLoader::LoadingRequest>& request,
           Waiter& waiter, std::stop_token stop) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(waiter.mutex.native());
    // The predicate decides, not the stop: a request already done when `stop` fires still counts
    // as finished.
    waiter.changed.wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return waiter.done || waiter.abandoned; });
    if (!waiter.done) {
        waiter.gone = true;
        // An abandoned request has been dropped by the loader already; only a stop from the caller
        // has to be passed on.
        const bool stopped = !waiter.abandoned;
        lock.unlock();
        if (stopped) loader.didCancelLoading(request);
        throw CancellationError();
    }
    waiter.gone = true;
    if (waiter.error) std::rethrow_exception(waiter.error);
}

}  // namespace

DirectRangeResourceLoader::ContentInformation DirectRangeReader::probe(std::stop_token stop) {
    auto waiter = std::make_shared<Waiter>();
    auto request = makeRequest(waiter);
    // Without a data request the loader refuses nothing, so the result is not needed.
    loader_.shouldWaitForLoading(request);
    await(loader_, request, *waiter, std::move(stop));
    MutexLock lock(waiter->mutex);
    return waiter->information.value_or(DirectRangeResourceLoader::ContentInformation{});
}

void DirectRangeReader::read(std::int64_t offset, std::span<std::byte> out, std::stop_token stop) {
    if (out.empty()) return;
    auto waiter = std::make_shared<Waiter>();
    {
        MutexLock lock(waiter->mutex);
        waiter->out = out;
    }
    auto request = makeRequest(waiter);
    request->dataRequest =
        DirectRangeResourceLoader::DataRequest{offset, static_cast<std::int64_t>(out.size()), 0, false};
    if (!loader_.shouldWaitForLoading(request)) {
        MutexLock lock(waiter->mutex);
        // For a refused range finishLoading has run on this thread before the false return, so
        // `error` is set and there is nothing to wait for.
        std::rethrow_exception(waiter->error);
    }
    await(loader_, request, *waiter, std::move(stop));
}

}  // namespace nadrel
