#pragma once

#include "Platform/Http/HttpRequestHead.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nadrel::http {

/// What a callback handler answers: a status and a short plain text.
struct LoopbackCallbackReply {
    int status = 200;
    std::string body;
};

/// Gets each well-formed request head; runs on the listener's thread, so it
/// must be quick. An exception it throws is answered with 500.
using LoopbackCallbackHandler = std::function<LoopbackCallbackReply(const HttpRequestHead&)>;

/// The program's listener for a browser returning to it: the page of a
/// sign-in (the Last.fm authorisation) redirects to
/// "http://127.0.0.1:<port>/..." and this listener hands the request to its
/// handler. It is production code on a port every local process can reach,
/// so every connection is treated as hostile:
/// - It binds 127.0.0.1 only, on an ephemeral port.
/// - It reads a request head and nothing else: one request per connection,
///   at most Limits::maxHeadBytes of head; a request that announces a body
///   (a Content-Length other than 0, or a Transfer-Encoding), a malformed
///   head (a Content-Length that is empty, not decimal or too large for 64
///   bits among them) or an oversized one is answered 400 and closed.
/// - A connection that has not delivered its head within
///   Limits::readTimeout is closed without an answer.
/// - At most Limits::maxConnections are open at once; one more evicts the
///   oldest, so idle connections cannot lock the browser's return out.
/// - One thread serves every connection (poll); nothing thrown leaves it.
/// Thread-safe; the destructor stops the thread and closes every connection.
class LoopbackCallbackListener {
public:
    struct Limits {
        std::chrono::milliseconds readTimeout{10'000};
        std::size_t maxHeadBytes = 8192;
        std::size_t maxConnections = 32;
    };
    /// Counts since the start, for tests and diagnostics.
    struct Counts {
        long accepted = 0;
        long answered = 0;  // handed to the handler and answered
        long refused = 0;   // answered 400
        long timedOut = 0;
        long evicted = 0;
    };

    /// Starts listening. Throws std::system_error when no socket can be
    /// bound or the thread cannot start.
    explicit LoopbackCallbackListener(LoopbackCallbackHandler handler, Limits limits);
    explicit LoopbackCallbackListener(LoopbackCallbackHandler handler);
    ~LoopbackCallbackListener();
    LoopbackCallbackListener(const LoopbackCallbackListener&) = delete;
    LoopbackCallbackListener& operator=(const LoopbackCallbackListener&) = delete;

    std::uint16_t port() const noexcept;
    /// "http://127.0.0.1:<port>"
    std::string origin() const;
    Counts counts() const noexcept;
    /// Connections open right now.
    std::size_t openConnections() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nadrel::http
