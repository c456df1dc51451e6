#include "Platform/Media/FileByteSource.hpp"

#include "Platform/Media/MediaPlayerError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nadrel::media {

std::shared_ptr<FileByteSource> FileByteSource::open(const std::filesystem::path& file) {
    const auto fail = [&](const std::string& why) {
        return MediaPlayerError(MediaPlayerError::Case::sourceFailed, file.string() + ": " + why);
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    files::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) throw fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw fail("not a regular file");
    // Reads of a regular file never wait for a writer; blocking reads are
    // the plain ones.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw fail(std::strerror(errno));
    return std::shared_ptr<FileByteSource>(new FileByteSource(std::move(fd), static_cast<std::int64_t>(info.st_size)));
}

std::size_t FileByteSource::read(std::int64_t offset, std::span<std::byte> out) {
    if (cancelled_) throw CancellationError();
    if (offset < 0) throw MediaPlayerError(MediaPlayerError::Case::sourceFailed, "negative read offset");
    for (;;) {
        const ssize_t got = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw MediaPlayerError(MediaPlayerError::Case::sourceFailed, std::strerror(errno));
    }
}

}  // namespace nadrel::media
