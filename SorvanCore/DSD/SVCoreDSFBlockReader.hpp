#pragma once

#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sorvan {

/// One DSF block group split per channel. Bytes are as stored (the file's bit
/// order); the padding after a channel's last valid byte is cut off.
struct SVCoreDSFBlockChunk {
    std::vector<std::vector<std::uint8_t>> channelData;
    /// The per-channel size of the group as read: the block size, smaller
    /// only for a truncated last group.
    std::int64_t rawBytesPerChannelChunk = 0;
};

/// Walks the block groups of a DSF file's data chunk. Stateless.
struct SVCoreDSFBlockReader {
    /// Reads from `startOffset` (default: the data offset) and hands each
    /// group to `onChunk` in file order; the chunk is valid during the call.
    /// At most `validBytesPerChannel` bytes per channel (default: sample
    /// count ÷ 8) are delivered.
    /// Throws SVCoreDSDDecoderError: invalidFormat for a DFF file;
    /// invalidHeader for a valid-bytes count of 0 or less, a start outside
    /// the data chunk, a group not a whole number of channel blocks, or more
    /// channels or a larger block than any real file has. A failing read or
    /// handler is passed on unchanged and ends the walk.
    static void read(SVCoreRandomAccessByteSource& byteSource, const SVCoreDSDSourceInfo& info,
                     std::optional<std::uint64_t> startOffset, std::optional<std::int64_t> validBytesPerChannel,
                     const std::function<void(const SVCoreDSFBlockChunk&)>& onChunk);
};

}  // namespace sorvan
