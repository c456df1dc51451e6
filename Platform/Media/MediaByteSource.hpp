#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nadrel::media {

/// Bytes of one media file or stream that the pipeline pulls on its own
/// streaming thread. A seekable source has a known size and answers reads
/// at any offset; a stream answers reads in order and ignores the offset.
class MediaByteSource {
public:
    virtual ~MediaByteSource() = default;

    virtual bool seekable() const = 0;
    /// Total length in bytes; -1 when unknown (streams).
    virtual std::int64_t size() const = 0;
    /// Fills the front of `out` with the bytes at `offset` (seekable) or the
    /// next bytes (stream); returns how many, 0 at the end. Blocks until
    /// bytes are there. Throws on failure, CancellationError once cancel()
    /// was called.
    virtual std::size_t read(std::int64_t offset, std::span<std::byte> out) = 0;
    /// Makes a blocked read and every later one end with CancellationError.
    /// Any thread.
    virtual void cancel() = 0;
};

}  // namespace nadrel::media
