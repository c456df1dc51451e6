#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

namespace nadrel::media {

/// Random-access bytes a demuxer reads through a custom I/O context: a
/// remote file read by byte ranges, or anything else that is not a path.
/// Called on the decoding thread only.
class FfmpegByteReader {
public:
    virtual ~FfmpegByteReader() = default;
    /// Total length in bytes; below 0 when unknown.
    virtual std::int64_t size() = 0;
    /// Fills `out` from `offset` on, fewer bytes only at the end. Throws on a
    /// transport failure (the demuxer then reports it as the read's error,
    /// never as the end of the media); CancellationError once `stop` is set.
    virtual std::size_t readAt(std::int64_t offset, std::span<std::byte> out, std::stop_token stop) = 0;
};

}  // namespace nadrel::media
