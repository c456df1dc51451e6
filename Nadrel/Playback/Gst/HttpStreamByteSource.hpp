#pragma once

#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Media/MediaByteSource.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nadrel {

/// A stream the server transcodes, fetched by one GET with the connection's
/// custom headers on a thread of its own and handed to the media pipeline in
/// order. At most a few megabytes wait unread; the transfer pauses while the
/// pipeline catches up. A reply that is not 2xx, or a connection that drops,
/// ends the stream with that failure (HttpError).
class HttpStreamByteSource final : public media::MediaByteSource {
public:
    static constexpr std::size_t kBufferedBytesLimit = 4 * 1024 * 1024;

    HttpStreamByteSource(std::shared_ptr<http::HttpSession> session, std::string url, const CustomHTTPHeaders& headers,
                         double timeoutSeconds = 20);
    ~HttpStreamByteSource() override;

    bool seekable() const override { return false; }
    std::int64_t size() const override { return -1; }
    std::size_t read(std::int64_t offset, std::span<std::byte> out) override;
    void cancel() override;

private:
    class Handler;
    void run(std::stop_token stop, http::HttpRequest request);

    std::shared_ptr<http::HttpSession> session_;
    Mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::vector<std::byte>> chunks_ GUARDED_BY(mutex_);
    std::size_t frontOffset_ GUARDED_BY(mutex_) = 0;
    std::size_t buffered_ GUARDED_BY(mutex_) = 0;
    bool finished_ GUARDED_BY(mutex_) = false;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::exception_ptr failure_ GUARDED_BY(mutex_);
    std::jthread thread_;  // last: joined before the members above go
};

}  // namespace nadrel
