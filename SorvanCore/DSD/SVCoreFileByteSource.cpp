/*
 * Serves a local file as random-access bytes over one descriptor. The constructor opens it and
 * fixes the length that later bounds each read. Reading and closing take the same lock, so a close
 * waits for a running read and cannot take the descriptor away from it.
 */
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace sorvan {

SVCoreFileByteSource::SVCoreFileByteSource(const std::filesystem::path& url) : path_(url.lexically_normal()) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SVCoreDSDDecoderError::ioError(std::strerror(errno));
    struct stat attributes {};
    if (::fstat(fd, &attributes) != 0) {
        // Saved first, because close may overwrite errno. The descriptor is closed by hand since
        // the destructor does not run when a constructor throws.
        const int code = errno;
        ::close(fd);
        throw nadrel::files::FileError("stat", path_, code);
    }
    // A folder opens read-only on Linux but is not a readable file.
    if (S_ISDIR(attributes.st_mode)) {
        ::close(fd);
        throw SVCoreDSDDecoderError::ioError(std::strerror(EISDIR));
    }
    length_ = attributes.st_size > 0 ? static_cast<std::uint64_t>(attributes.st_size) : 0;
    nadrel::MutexLock guard(lock_);
    fileHandle_ = fd;
}

SVCoreFileByteSource::~SVCoreFileByteSource() { close(); }

std::vector<std::uint8_t> SVCoreFileByteSource::read(std::uint64_t offset, std::ptrdiff_t count) {
    if (count <= 0 || offset >= length_) return {};
    // A larger offset would not fit the signed off_t passed to pread.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
    // Never allocate more than the file can give, whatever the caller asks for.
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), length_ - offset));
    std::vector<std::uint8_t> bytes(wanted);
    nadrel::MutexLock guard(lock_);
    if (fileHandle_ < 0) return {};
    std::size_t got = 0;
    while (got < wanted) {
        // pread takes its own offset and moves no cursor; after a partial read the next call goes
        // on at offset + got.
        const ssize_t n = ::pread(fileHandle_, bytes.data() + got, wanted - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw nadrel::files::FileError("read", path_, errno);
        }
        // The file can have shrunk since it was opened; the buffer is then cut to what came.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void SVCoreFileByteSource::close() noexcept {
    nadrel::MutexLock guard(lock_);
    if (fileHandle_ >= 0) {
        ::close(fileHandle_);  // a failing close has nothing left to release
        // Makes a repeated close harmless, such as the destructor's after an explicit one, when
        // the system may have given the old number to another file.
        fileHandle_ = -1;
    }
}

}  // namespace sorvan
