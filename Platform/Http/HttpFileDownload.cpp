#include "Platform/Http/HttpFileDownload.hpp"

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Http/HttpError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace nadrel::http {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

/// Writes the body through one buffer to a file created for this transfer.
class FileSink final : public HttpBodySink {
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

    bool begin() noexcept override {
        buffer_.clear();
        lastReported_ = -1;
        return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    }

    bool write(std::string_view bytes) noexcept override {
        if (buffer_.size() + bytes.size() > kBufferBytes && !flush()) return false;
        if (bytes.size() >= kBufferBytes) return writeAll(bytes.data(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }

    void progress(std::int64_t received, std::int64_t announced) noexcept override {
        if (received <= lastReported_ || received == 0 || !onBytes_) return;
        lastReported_ = received;
        try {
            onBytes_(received, announced);
        } catch (...) {
            // A progress observer never fails the transfer.
        }
    }

    /// Writes what is buffered and closes the file. Throws HttpError.
    void finish() {
        const bool flushed = flush();
        const int error = flushed ? 0 : errno;
        const int closed = ::close(std::exchange(fd_, -1));
        if (!flushed) throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(error));
        if (closed != 0) throw HttpError(URLErrorCode::cannotWriteToFile, std::strerror(errno));
    }

private:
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
    auto response = session.perform(request, sink, std::move(stop));
    sink.finish();
    return HttpDownloadedFile(std::move(response), std::move(pending));
}

}  // namespace nadrel::http
