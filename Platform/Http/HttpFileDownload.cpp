#include "Platform/Http/HttpFileDownload.hpp"

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Http/HttpError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace nadrel::http {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

/// Writes the body through one buffer to a file created for this transfer.
class FileSink final : public HttpStreamHandler {
public:
    FileSink(std::filesystem::path path, const HttpDownloadProgress& onBytes)
        : path_(std::move(path)), onBytes_(onBytes) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(errno));
        buffer_.reserve(kBufferBytes);
    }
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool didReceiveResponse(const HttpResponse& head) override {
        head_ = head;
        announced_ = 0;
        if (const auto length = head.header("Content-Length")) {
            try {
                announced_ = std::max<std::int64_t>(0, std::stoll(*length));
            } catch (...) {
                announced_ = 0;  // an unreadable length announces nothing
            }
        }
        return true;
    }

    bool didReceiveData(std::span<const std::byte> bytes) override {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!write(text)) {
            writeFailed_ = true;
            writeErrno_ = errno;
            return false;
        }
        received_ += static_cast<std::int64_t>(bytes.size());
        report();
        return true;
    }

    bool writeFailed() const noexcept { return writeFailed_; }
    int writeErrno() const noexcept { return writeErrno_; }
    HttpResponse takeHead() { return std::move(head_); }

    /// Writes what is buffered and closes the file. Throws HttpError.
    void finish() {
        const bool flushed = flush();
        const int error = flushed ? 0 : errno;
        const int closed = ::close(std::exchange(fd_, -1));
        if (!flushed) throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(error));
        if (closed != 0) throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(errno));
    }

private:
    bool write(std::string_view bytes) noexcept {
        if (buffer_.size() + bytes.size() > kBufferBytes && !flush()) return false;
        if (bytes.size() >= kBufferBytes) return writeAll(bytes.data(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }

    void report() noexcept {
        if (received_ <= lastReported_ || !onBytes_) return;
        lastReported_ = received_;
        try {
            onBytes_(received_, announced_);
        } catch (...) {
            // A progress observer never fails the transfer.
        }
    }

    bool flush() noexcept {
        const bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    bool writeAll(const char* data, std::size_t size) noexcept {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    std::filesystem::path path_;
    const HttpDownloadProgress& onBytes_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::int64_t lastReported_ = -1;
    HttpResponse head_;
    std::int64_t announced_ = 0;
    std::int64_t received_ = 0;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
};

}  // namespace

HttpDownloadedFile::~HttpDownloadedFile() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

HttpDownloadedFile::HttpDownloadedFile(HttpResponse response, HttpDownloadedFile&& file) noexcept
    : response_(std::move(response)), file_(std::exchange(file.file_, {})) {}

HttpDownloadedFile::HttpDownloadedFile(HttpDownloadedFile&& other) noexcept
    : response_(std::move(other.response_)), file_(std::exchange(other.file_, {})) {}

HttpDownloadedFile downloadToFile(HttpSession& session, const HttpRequest& request,
                                  const std::filesystem::path& folder, const HttpDownloadProgress& onBytes,
                                  std::stop_token stop) {
    const auto path = folder / (".download-" + Uuid::random().compactString() + ".tmp");
    FileSink sink(path, onBytes);
    // From here on the file exists; every failure below removes it.
    HttpDownloadedFile pending({}, path);
    if (!session.stream(request, sink, std::move(stop)) && sink.writeFailed())
        throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(sink.writeErrno()));
    sink.finish();
    return HttpDownloadedFile(sink.takeHead(), std::move(pending));
}

}  // namespace nadrel::http
