#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Http/HttpRequest.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel::http {

/// An HTTP reply. `statusCode` is 0 when the peer did not answer in HTTP.
struct HttpResponse {
    int statusCode = 0;
    std::vector<HeaderField> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

/// Receives a streamed reply as it arrives, on the transferring thread.
/// Either call may return false to end the transfer at once.
class HttpStreamHandler {
public:
    virtual ~HttpStreamHandler() = default;
    /// The final reply's status and header fields (`body` empty), before any
    /// body byte. Interim 1xx replies and followed redirects are not passed on.
    virtual bool didReceiveResponse(const HttpResponse& head) = 0;
    /// Body bytes as they arrive; the span is valid during the call only.
    virtual bool didReceiveData(std::span<const std::byte> bytes) = 0;
};

/// Phase instants of one transaction, in seconds since the transfer began.
/// An instant is absent when its phase did not happen (no name look-up for
/// an address literal, no connect or handshake on a reused connection, no
/// response after a failure).
struct HttpTransactionMetrics {
    std::optional<double> fetchStart;
    std::optional<double> domainLookupStart;
    std::optional<double> domainLookupEnd;
    std::optional<double> connectStart;
    std::optional<double> connectEnd;  // includes the TLS handshake
    std::optional<double> secureConnectionStart;
    std::optional<double> secureConnectionEnd;
    std::optional<double> requestStart;
    std::optional<double> responseStart;
    std::optional<double> responseEnd;
    bool reusedConnection = false;
};

/// Metrics of one transfer: one transaction per request sent (a followed
/// redirect adds one) and the duration of the whole task.
struct HttpTaskMetrics {
    std::vector<HttpTransactionMetrics> transactions;
    double taskIntervalSeconds = 0;
};

/// Receives the metrics of a transfer once it ends, on the transferring
/// thread, before perform() returns or throws.
class HttpTaskDelegate {
public:
    virtual ~HttpTaskDelegate() = default;
    virtual void didFinishCollectingMetrics(const HttpTaskMetrics& metrics) noexcept = 0;
};

struct HttpSessionConfiguration {
    /// A PEM bundle trusted in addition to nothing else (tests point it at
    /// their own CA); empty means the system's trust store.
    std::string caInfoPath;
    /// Measures idle time next to libcurl's own low-speed limit, so tests
    /// can drive a time-out with a FakeClock. Must outlive the session.
    Clock* clock = nullptr;
    /// Replies larger than this fail with dataLengthExceedsMaximum.
    std::size_t maxResponseBytes = 64u * 1024u * 1024u;
    /// Same-origin redirects followed per transfer.
    int maxRedirects = 10;
    /// libcurl's receive buffer for streamed replies (CURLOPT_BUFFERSIZE):
    /// larger pieces mean fewer hand-overs on fast links; 0 keeps libcurl's
    /// default of 16 KB.
    long streamBufferBytes = 0;
};

/// A set of transfers sharing one connection cache, DNS cache and TLS
/// session cache (libcurl's share interface). Each transfer runs on the
/// calling thread with an easy handle of its own, so callers run it on a
/// worker. Thread-safe.
///
/// Rules every transfer follows: the request's time-out is an idle time-out
/// (connect time-out plus a low-speed limit of 1 byte/s over the same
/// period, never a total limit); TLS peer and host verification are always
/// on; only http and https; redirects are followed only within the same
/// origin (scheme, host and port), so headers never reach another host; a
/// cross-origin redirect is returned as the 3xx reply it is.
class HttpSession {
public:
    explicit HttpSession(HttpSessionConfiguration configuration = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    /// Runs one transfer. Any HTTP status is a reply, not a failure.
    /// Throws CancellationError when `stop` is requested before the reply
    /// is complete, HttpError on every transport failure (including the
    /// idle time-out, as URLErrorCode::timedOut).
    HttpResponse perform(const HttpRequest& request, std::stop_token stop = {},
                         HttpTaskDelegate* delegate = nullptr);

    /// Runs one transfer and hands its reply to `handler` as it arrives
    /// instead of collecting it: the body has no size limit here and no
    /// content coding is asked for, so byte ranges keep their offsets.
    /// Returns true when the reply arrived whole (its head is always passed
    /// on first, also for an empty body), false when the handler ended it.
    /// Throws as perform does.
    bool stream(const HttpRequest& request, HttpStreamHandler& handler, std::stop_token stop = {},
                HttpTaskDelegate* delegate = nullptr);

    /// Transfers that opened a new connection so far (the rest reused one).
    long connectionsOpened() const noexcept;

private:
    struct Shared;
    /// Both entries' transfer; a handler streams the reply, none collects it.
    HttpResponse run(const HttpRequest& request, std::stop_token stop, HttpTaskDelegate* delegate,
                     HttpStreamHandler* handler, bool& handlerEnded);
    HttpSessionConfiguration configuration_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace nadrel::http
