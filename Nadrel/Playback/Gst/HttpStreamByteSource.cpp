/*
 * Turns one HTTP transfer into a blocking byte source. A thread started by the constructor runs
 * the transfer, its handler queues the received chunks, and read() takes them out in order. The
 * queue, its byte count and the end state are shared under mutex_, and changed_ wakes both sides:
 * the reader when data or the end arrives, the handler when there is room again.
 */
#include "Nadrel/Playback/Gst/HttpStreamByteSource.hpp"

#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"

#include <algorithm>
#include <cstring>

namespace nadrel {

class HttpStreamByteSource::Handler final : public http::HttpStreamHandler {
public:
    Handler(HttpStreamByteSource& owner, std::stop_token stop) : owner_(owner), stop_(std::move(stop)) {}

    // A refused status is kept so that run() can turn it into the failure read() throws.
    bool didReceiveResponse(const http::HttpResponse& head) override {
        if (head.statusCode >= 200 && head.statusCode < 300) return true;
        status_ = head.statusCode;
        return false;
    }

    // The limit is checked before the chunk is added, so buffered_ can exceed it by less than one
    // chunk.
    bool didReceiveData(std::span<const std::byte> bytes) override {
        std::unique_lock lock(owner_.mutex_.native());
        // Waits while the pipeline is behind; a stop or cancel ends the transfer.
        owner_.changed_.wait(lock, stop_, [&]() NO_THREAD_SAFETY_ANALYSIS {
            return owner_.cancelled_ || owner_.buffered_ < kBufferedBytesLimit;
        });
        if (stop_.stop_requested() || owner_.cancelled_) return false;
        owner_.chunks_.emplace_back(bytes.begin(), bytes.end());
        owner_.buffered_ += bytes.size();
        lock.unlock();
        owner_.changed_.notify_all();
        return true;
    }

    int refusedStatus() const noexcept { return status_; }

private:
    HttpStreamByteSource& owner_;
    std::stop_token stop_;
    int status_ = 0;
};

HttpStreamByteSource::HttpStreamByteSource(std::shared_ptr<http::HttpSession> session, std::string url,
                                           const CustomHTTPHeaders& headers, double timeoutSeconds)
    : session_(std::move(session)) {
    http::HttpRequest request(std::move(url), timeoutSeconds);
    headers.apply(request);
    thread_ = std::jthread([this, request = std::move(request)](std::stop_token stop) mutable {
        run(std::move(stop), std::move(request));
    });
}

// cancel() must precede the join, because the thread may be waiting for room that no reader will
// make.
HttpStreamByteSource::~HttpStreamByteSource() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void HttpStreamByteSource::run(std::stop_token stop, http::HttpRequest request) {
    Handler handler(*this, stop);
    std::exception_ptr failure;
    try {
        const bool whole = session_->stream(request, handler, stop);
        // A transfer ended by a stop or cancel leaves the status at 0 and records no failure.
        if (!whole && handler.refusedStatus() != 0)
            failure = std::make_exception_ptr(http::HttpError(
                http::URLErrorCode::badServerResponse, "status " + std::to_string(handler.refusedStatus())));
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    {
        MutexLock lock(mutex_);
        finished_ = true;
        failure_ = failure;
    }
    changed_.notify_all();
}

// The offset is ignored, as bytes come only in arrival order. A read waits for the first data, not
// for a full buffer: with chunks of 5 and 8 bytes and room for 7, it drops the first chunk, takes
// 2 bytes of the second and leaves frontOffset_ at 2.
std::size_t HttpStreamByteSource::read(std::int64_t, std::span<std::byte> out) {
    std::unique_lock lock(mutex_.native());
    changed_.wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return cancelled_ || !chunks_.empty() || finished_; });
    if (cancelled_) throw CancellationError();
    std::size_t filled = 0;
    while (filled < out.size() && !chunks_.empty()) {
        auto& front = chunks_.front();
        const auto count = std::min(out.size() - filled, front.size() - frontOffset_);
        std::memcpy(out.data() + filled, front.data() + frontOffset_, count);
        filled += count;
        frontOffset_ += count;
        buffered_ -= count;
        if (frontOffset_ == front.size()) {
            chunks_.pop_front();
            frontOffset_ = 0;
        }
    }
    // Bytes queued before a failure are delivered first; the error surfaces on a read that copies
    // nothing.
    const auto failure = filled == 0 ? failure_ : nullptr;
    lock.unlock();
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return filled;
}

void HttpStreamByteSource::cancel() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between its
        // check and its sleep.
        MutexLock lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    thread_.request_stop();
}

}  // namespace nadrel
