#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvan {

/// A source of known length read at any offset, in any order, from any
/// thread: what every DSD reader reads through (a local file, or a remote
/// file behind HTTP byte ranges). Sources are shared by reference
/// (std::shared_ptr); the creator closes them unless a reader owns them.
///
/// The contract callers rely on:
/// - length() is the exact number of readable bytes and never changes.
/// - read(offset, count) returns the bytes from offset onward, never more
///   than count. Fewer than asked is not a failure: callers append what came
///   and ask again for the rest. An empty result means nothing lies at that
///   offset (end of data); a read at or past length() returns empty.
/// - A failed read throws the conformer's own error; callers do not retry and
///   pass it on unchanged.
/// - Each read stands alone and leaves no cursor behind, so reads from
///   several threads never disturb one another.
/// - close() never throws, may be called more than once; no reads follow it.
class SVCoreRandomAccessByteSource {
public:
    virtual ~SVCoreRandomAccessByteSource() = default;

    virtual std::uint64_t length() const noexcept = 0;
    /// Up to `count` bytes at `offset`; a count of 0 or less gives none.
    virtual std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) = 0;
    virtual void close() noexcept = 0;
};

/// Reads until `count` bytes came or a read returned nothing; the source may
/// answer in pieces. Appends to `out` and returns the number of bytes added.
/// A failing read is passed on unchanged.
std::size_t readFully(SVCoreRandomAccessByteSource& source, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out);

}  // namespace sorvan
