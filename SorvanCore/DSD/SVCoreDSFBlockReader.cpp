/*
 * Walks the data chunk of a DSF file one block group at a time, splits each group by channel and
 * hands it to a callback. The geometry is checked before anything is read, then a loop fetches
 * each group through readFully. Two budgets run side by side: payload bytes left in the chunk,
 * padding included, and valid bytes left per channel. The walk ends when either is used up or the
 * source has nothing more.
 */
#include "SorvanCore/DSD/SVCoreDSFBlockReader.hpp"

#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"

#include <algorithm>

namespace sorvan {

void SVCoreDSFBlockReader::read(SVCoreRandomAccessByteSource& byteSource, const SVCoreDSDSourceInfo& info,
                                std::optional<std::uint64_t> startOffset,
                                std::optional<std::int64_t> validBytesPerChannel,
                                const std::function<void(const SVCoreDSFBlockChunk&)>& onChunk) {
    if (info.containerFormat != SVCoreDSDContainerFormat::dsf) throw SVCoreDSDDecoderError::invalidFormat();
    const std::uint64_t channels = arithmeticChannels(info);
    const std::uint64_t block = arithmeticBlockSize(info);
    // Facts may come from JSON; a group is held in memory, so its size is capped.
    if (channels > static_cast<std::uint64_t>(SVCoreDSDHeaderParser::kMaxChannels) ||
        block > static_cast<std::uint64_t>(SVCoreDSDHeaderParser::kMaxDSFBlockSize))
        throw SVCoreDSDDecoderError::invalidHeader();
    // Dividing first keeps the default within the signed range. It rounds down, so 80003 samples
    // give 10000 bytes and the last three samples are left out.
    const std::int64_t valid = validBytesPerChannel.value_or(static_cast<std::int64_t>(info.sampleCount / 8));
    if (valid <= 0) throw SVCoreDSDDecoderError::invalidHeader();
    const std::uint64_t start = startOffset.value_or(info.dataOffset);
    // The first test must come first, because it keeps the unsigned subtraction from wrapping.
    if (start < info.dataOffset || start - info.dataOffset >= info.dataLength)
        throw SVCoreDSDDecoderError::invalidHeader();

    std::uint64_t remaining = info.dataLength - (start - info.dataOffset);
    std::vector<std::int64_t> remainingValid(channels, valid);
    std::uint64_t position = start;
    std::vector<std::uint8_t> group;
    // The declared geometry may promise far more than the file holds (64
    // channels of 1 MiB blocks in a file of a few hundred bytes): hold at
    // most what the source can still supply.
    const std::uint64_t length = byteSource.length();
    // A start past the end of the source gives 0 here instead of wrapping to a huge reservation.
    const std::uint64_t supply = start < length ? length - start : 0;
    group.reserve(static_cast<std::size_t>(std::min({block * channels, remaining, supply})));
    // One chunk serves the whole walk and is overwritten by each group, so a callback that keeps
    // bytes must copy them.
    SVCoreDSFBlockChunk chunk;
    chunk.channelData.resize(channels);
    for (;;) {
        if (remaining == 0 ||
            std::none_of(remainingValid.begin(), remainingValid.end(), [](std::int64_t v) { return v > 0; }))
            return;
        const std::uint64_t want = std::min(remaining, block * channels);
        group.clear();
        const std::size_t got = readFully(byteSource, position, static_cast<std::size_t>(want), group);
        // A source that ends before the declared data length ends the walk quietly, without an
        // error.
        if (got == 0) return;
        position += got;
        remaining -= got;
        if (got < channels || got % channels != 0) throw SVCoreDSDDecoderError::invalidHeader();
        const std::size_t perChannel = got / channels;
        for (std::size_t j = 0; j < channels; ++j) {
            // With 10000 valid bytes and 4096-byte blocks, a channel gets 4096, 4096 and then 1808
            // bytes; the rest of its third block is padding.
            const auto take = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(perChannel), std::max<std::int64_t>(remainingValid[j], 0)));
            const auto begin = group.begin() + static_cast<std::ptrdiff_t>(j * perChannel);
            chunk.channelData[j].assign(begin, begin + static_cast<std::ptrdiff_t>(take));
            remainingValid[j] -= static_cast<std::int64_t>(take);
        }
        chunk.rawBytesPerChannelChunk = static_cast<std::int64_t>(perChannel);
        onChunk(chunk);
    }
}

}  // namespace sorvan
