#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace nadrel::http {

/// (bytes received so far, length the reply announced or 0)
using HttpDownloadProgress = std::function<void(std::int64_t received, std::int64_t announced)>;

/// Bounds on one body written to a file, so a peer that never stops
/// sending cannot fill the disk and one that trickles cannot hold a
/// transfer open for ever.
struct HttpDownloadLimits {
    /// The most body bytes the reply may bring, decided from its head
    /// (status and header fields); none, or no function, leaves the body
    /// unbounded. A reply whose Content-Length, or for a 206 whose
    /// Content-Range span, is above it fails before a byte is written; a
    /// body that would grow past it (or past its own Content-Length) fails
    /// before the excess is written.
    std::function<std::optional<std::int64_t>(const HttpResponse& head)> maximumBodyBytes;
    /// A body that arrives at fewer bytes per second than this, averaged
    /// over any stretch of `lowSpeedSeconds` from the head on, fails; 0
    /// turns the check off. A peer that sends nothing at all is ended
    /// sooner or later by the request's own idle time-out.
    std::int64_t lowSpeedBytesPerSecond = 0;
    double lowSpeedSeconds = 30.0;
    /// Measures the low-speed stretches; the steady clock when none.
    Clock* clock = nullptr;
};

/// A reply whose body was written to a file. The file is removed when the
/// object goes away unless the caller moved it elsewhere first (a rename
/// leaves nothing behind to remove).
class HttpDownloadedFile {
public:
    HttpDownloadedFile(HttpResponse response, std::filesystem::path file)
        : response_(std::move(response)), file_(std::move(file)) {}
    ~HttpDownloadedFile();
    HttpDownloadedFile(HttpDownloadedFile&& other) noexcept;
    HttpDownloadedFile& operator=(HttpDownloadedFile&&) = delete;
    HttpDownloadedFile(const HttpDownloadedFile&) = delete;
    HttpDownloadedFile& operator=(const HttpDownloadedFile&) = delete;

    /// Status and headers; the body is in file().
    const HttpResponse& response() const noexcept { return response_; }
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    friend HttpDownloadedFile downloadToFile(HttpSession&, const HttpRequest&, const std::filesystem::path&,
                                             const HttpDownloadProgress&, std::stop_token,
                                             const HttpDownloadLimits&);
    /// Takes over the file of `file` with another response.
    HttpDownloadedFile(HttpResponse response, HttpDownloadedFile&& file) noexcept;

    HttpResponse response_;
    std::filesystem::path file_;
};

/// Runs the request on `session` and streams the body into a new hidden file
/// in `folder` (the same file system as its destination, so the caller can
/// rename it into place), through a fixed 256 KiB buffer whatever the size.
/// `onBytes` runs on the calling thread each time the received count grows;
/// it must not block. Throws as HttpSession::stream, HttpError
/// (cannotWriteToFile) when the file cannot be created or written, and for
/// the limits HttpError dataLengthExceedsMaximum (the body bound) or
/// timedOut (the low speed); the file is removed on every failure.
HttpDownloadedFile downloadToFile(HttpSession& session, const HttpRequest& request,
                                  const std::filesystem::path& folder, const HttpDownloadProgress& onBytes = {},
                                  std::stop_token stop = {}, const HttpDownloadLimits& limits = {});

}  // namespace nadrel::http
