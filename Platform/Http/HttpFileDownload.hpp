#pragma once

#include "Platform/Http/HttpSession.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace nadrel::http {

/// (bytes received so far, length the reply announced or 0)
using HttpDownloadProgress = std::function<void(std::int64_t received, std::int64_t announced)>;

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
                                             const HttpDownloadProgress&, std::stop_token);
    /// Takes over the file of `file` with another response.
    HttpDownloadedFile(HttpResponse response, HttpDownloadedFile&& file) noexcept;

    HttpResponse response_;
    std::filesystem::path file_;
};

/// Runs the request on `session` and streams the body into a new hidden file
/// in `folder` (the same file system as its destination, so the caller can
/// rename it into place), through a fixed 256 KiB buffer whatever the size.
/// `onBytes` runs on the calling thread each time the received count grows;
/// it must not block. Throws as HttpSession::stream, and HttpError
/// (cannotWriteToFile) when the file cannot be created or written; the file
/// is removed on every failure.
HttpDownloadedFile downloadToFile(HttpSession& session, const HttpRequest& request,
                                  const std::filesystem::path& folder, const HttpDownloadProgress& onBytes = {},
                                  std::stop_token stop = {});

}  // namespace nadrel::http
