/*
 * Reads the chunk headers of DSF and DFF files and reports the rate, channels, sample count, bit
 * order and the position of the sample data, without reading that data. The leading tag selects
 * one of two parsers, each of which walks the chunks from the start of the file and remembers what
 * it finds. A chunk whose size does not fit the file ends the walk instead of failing it, so
 * whatever was found before still counts. Whether enough was found is decided after the walk,
 * which lets the chunks come in different orders.
 */
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"

#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The array of five is four characters plus the terminator, so a tag must be spelled with its
// trailing spaces. Bytes too short to hold the tag count as no match.
bool hasTag(std::span<const std::uint8_t> bytes, std::size_t at, const char (&tag)[5]) {
    return bytes.size() >= at + 4 && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// Does no bounds check: the caller must know that at + width lies within the bytes. Starts from
// the last byte, which is the most significant.
std::uint64_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

std::uint64_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// Callers check the size of the result before taking fields from it. The reservation is limited to
// what the source has left, so a large count does not reserve memory for bytes that are not there;
// the comparison with length keeps the subtraction from wrapping.
Bytes readAt(SVCoreRandomAccessByteSource& source, std::uint64_t offset, std::size_t count) {
    Bytes out;
    const std::uint64_t length = source.length();
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, offset < length ? length - offset : 0)));
    readFully(source, offset, count, out);
    return out;
}

// Zero passes here: the parsers treat it as "not given", and their check after the walk rejects a
// file that never names a channel count.
void checkChannels(std::uint64_t channels) {
    if (channels > static_cast<std::uint64_t>(SVCoreDSDHeaderParser::kMaxChannels))
        throw SVCoreDSDDecoderError::invalidHeader();
}

void checkSampleRate(std::int64_t rate) {
    if (!SVCoreDSDHeaderParser::isSupportedSampleRate(rate)) throw SVCoreDSDDecoderError::unsupportedSampleRate(rate);
}

/// A four-byte tag as text for a message: trailing spaces dropped, bytes
/// outside printable ASCII shown as "?".
std::string tagText(const std::array<std::uint8_t, 4>& tag) {
    std::string text;
    // Replacement comes before trimming, and only spaces are trimmed: "DST " becomes "DST", but a
    // trailing zero byte stays visible as "?".
    for (const auto byte : tag) text.push_back(byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// DSF: every chunk size is 64-bit little-endian and counts its 12-byte head.
// Sizes come from the file, so every comparison is written as
// "size > length - position" to stay clear of wrap-around.
SVCoreDSDSourceInfo parseDSF(SVCoreRandomAccessByteSource& source, std::uint64_t length) {
    if (length < 12) throw SVCoreDSDDecoderError::invalidHeader();
    const Bytes head = readAt(source, 0, 12);
    if (head.size() != 12) throw SVCoreDSDDecoderError::invalidHeader();
    if (!hasTag(head, 0, "DSD ")) throw SVCoreDSDDecoderError::invalidFormat();
    const std::uint64_t headSize = littleEndian(head, 4, 8);
    // The head's declared size is also where the first chunk is looked for. A size beyond the end
    // of the file leaves the loop below unentered and ends in missingDataChunk.
    if (headSize < 28) throw SVCoreDSDDecoderError::invalidHeader();

    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    std::uint64_t declaredSampleCount = 0;
    std::optional<std::int64_t> blockSize;
    SVCoreDSDBitOrder bitOrder = SVCoreDSDBitOrder::msbFirst;
    std::optional<std::uint64_t> dataOffset;
    std::uint64_t dataLength = 0;

    std::uint64_t position = headSize;
    // The first comparison must come first, since length − position would wrap if position were
    // past the end.
    while (position <= length && length - position >= 12) {
        const Bytes chunk = readAt(source, position, 12);
        if (chunk.size() != 12) break;
        const std::uint64_t size = littleEndian(chunk, 4, 8);
        // A size under 12 could not even cover the chunk's own head, and a size of 0 would keep
        // the walk at the same position forever. The upper bound keeps position + size within the
        // file, so the step at the end of the loop cannot wrap.
        if (size < 12 || size > length - position) break;
        if (hasTag(chunk, 0, "fmt ")) {
            const auto payloadSize = static_cast<std::size_t>(std::min<std::uint64_t>(size - 12, 64));
            const Bytes fmt = payloadSize == 0 ? Bytes{} : readAt(source, position + 12, payloadSize);
            // The last field read below is the block size at payload offset 32, four bytes wide,
            // hence at least 36 bytes.
            if (fmt.size() < 36) throw SVCoreDSDDecoderError::invalidHeader();
            const std::uint64_t fmtChannels = littleEndian(fmt, 12, 4);
            const std::uint64_t fmtRate = littleEndian(fmt, 16, 4);
            const std::uint64_t bitsPerSample = littleEndian(fmt, 20, 4);
            const std::uint64_t fmtBlockSize = littleEndian(fmt, 32, 4);
            checkChannels(fmtChannels);
            if (fmtBlockSize > static_cast<std::uint64_t>(SVCoreDSDHeaderParser::kMaxDSFBlockSize))
                throw SVCoreDSDDecoderError::invalidHeader();
            // A zero in the channel, rate or block size field leaves the value as it was, so a
            // block size of 0 is reported as absent.
            if (fmtChannels != 0) channels = static_cast<std::int64_t>(fmtChannels);
            if (fmtRate != 0) sampleRate = static_cast<std::int64_t>(fmtRate);
            if (fmtBlockSize != 0) blockSize = static_cast<std::int64_t>(fmtBlockSize);
            // DSF marks most-significant-bit-first data with 8 bits per sample; every other value
            // is read as least-significant-bit-first.
            bitOrder = bitsPerSample == 8 ? SVCoreDSDBitOrder::msbFirst : SVCoreDSDBitOrder::lsbFirst;
            // Unlike the fields above, a zero is taken as it stands and leads to invalidHeader
            // after the walk.
            declaredSampleCount = littleEndian(fmt, 24, 8);
        } else if (hasTag(chunk, 0, "data")) {
            // Only the position and length are kept and the walk goes on, so a "fmt " chunk after
            // the data is still found. If there are several data chunks, the last one counts.
            dataOffset = position + 12;
            dataLength = size - 12;
        }
        position += size;
    }

    // A file without a "fmt " chunk also ends here, since its rate and channels are still 0.
    if (sampleRate <= 0 || channels <= 0 || !dataOffset || dataLength == 0)
        throw SVCoreDSDDecoderError::missingDataChunk();
    checkSampleRate(sampleRate);
    const std::uint64_t bytesPerChannel = dataLength / static_cast<std::uint64_t>(channels);
    // Eight samples per byte, held at the largest value where the product would overflow.
    const std::uint64_t available =
        bytesPerChannel > UINT64_MAX / 8 ? UINT64_MAX : bytesPerChannel * 8;
    // The declared count leaves out padding at the end of the data, and the data length limits a
    // count that claims too much. With 8,192 bytes and 2 channels, 32,768 samples are available; a
    // declared 30,000 is used, a declared 40,000 is cut to 32,768.
    const std::uint64_t sampleCount = std::min(declaredSampleCount, available);
    if (sampleCount == 0) throw SVCoreDSDDecoderError::invalidHeader();
    return {SVCoreDSDContainerFormat::dsf, sampleRate, channels, sampleCount, *dataOffset, dataLength, blockSize,
            bitOrder};
}

// The "PROP" payload: a four-byte property type, then sub-chunks with
// big-endian 64-bit sizes counting their data only, padded to even length.
void parseProperties(std::span<const std::uint8_t> payload, std::int64_t& sampleRate, std::int64_t& channels,
                     std::optional<std::array<std::uint8_t, 4>>& compression) {
    // Four bytes of property type plus one 12-byte sub-chunk head. It also ensures that the first
    // subtraction in the loop cannot wrap.
    if (payload.size() < 16) return;
    std::size_t position = 4;
    while (payload.size() - position >= 12) {
        const std::size_t dataStart = position + 12;
        const std::uint64_t size = bigEndian(payload, position + 4, 8);
        // Checked before the size is narrowed to size_t, so that end always lies within the
        // payload.
        if (size > payload.size() - dataStart) break;
        const std::size_t end = dataStart + static_cast<std::size_t>(size);
        if (hasTag(payload, position, "FS  ") && size >= 4) {
            const std::uint64_t rate = bigEndian(payload, dataStart, 4);
            if (rate != 0) sampleRate = static_cast<std::int64_t>(rate);
        } else if (hasTag(payload, position, "CHNL") && size >= 2) {
            // Only the count at the start of the sub-chunk is used; whatever follows it is
            // skipped.
            const std::uint64_t count = bigEndian(payload, dataStart, 2);
            checkChannels(count);
            if (count != 0) channels = static_cast<std::int64_t>(count);
        } else if (hasTag(payload, position, "CMPR") && size >= 4) {
            std::array<std::uint8_t, 4> type{};
            std::memcpy(type.data(), payload.data() + dataStart, 4);
            // Only recorded here; parseDFF judges it once the walk is done.
            compression = type;
        }
        const std::size_t next = end + (size % 2);
        // If the pad byte is missing at the end of the payload, the walk stops, but the sub-chunk
        // just read has already been used. The check keeps position within the payload, on which
        // the loop condition's subtraction relies.
        if (next > payload.size()) break;
        position = next;
    }
}

// DFF (DSDIFF): big-endian sizes counting the payload only; an odd-sized
// chunk is followed by one pad byte.
SVCoreDSDSourceInfo parseDFF(SVCoreRandomAccessByteSource& source, std::uint64_t length) {
    if (length < 16) throw SVCoreDSDDecoderError::invalidHeader();
    const Bytes head = readAt(source, 0, 16);
    if (head.size() != 16) throw SVCoreDSDDecoderError::invalidHeader();
    // The form's own size, between the two tags, is not used; the walk is bounded by the length of
    // the source.
    if (!hasTag(head, 0, "FRM8") || !hasTag(head, 12, "DSD ")) throw SVCoreDSDDecoderError::invalidFormat();

    constexpr std::uint64_t kMaxPropertyBytes = 1'048'576;
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    std::optional<std::uint64_t> dataOffset;
    std::uint64_t dataLength = 0;
    std::optional<std::array<std::uint8_t, 4>> compression;

    std::uint64_t position = 16;
    while (position <= length && length - position >= 12) {
        const Bytes chunk = readAt(source, position, 12);
        if (chunk.size() < 12) break;
        const std::uint64_t size = bigEndian(chunk, 4, 8);
        // The loop condition guarantees the 12 bytes subtracted here. A size of 0 is allowed,
        // unlike in DSF, because the head is not counted and position still moves on by 12.
        if (size > length - position - 12) break;
        const std::uint64_t end = position + 12 + size;
        if (hasTag(chunk, 0, "PROP")) {
            // Caps the memory a declared size can claim. In a larger chunk, a sub-chunk that
            // crosses the cut ends the walk in parseProperties, while the step to the next chunk
            // still uses the full size.
            const auto count = static_cast<std::size_t>(std::min(size, kMaxPropertyBytes));
            if (count > 0) {
                const Bytes payload = readAt(source, position + 12, count);
                if (!payload.empty()) parseProperties(payload, sampleRate, channels, compression);
            }
        } else if (hasTag(chunk, 0, "DSD ")) {
            dataOffset = position + 12;
            dataLength = size;
        }
        const std::uint64_t pad = size % 2;
        if (pad > length - end) break;
        position = end + pad;
    }

    // Compressed sample data (DST) read as plain DSD is noise; such a file
    // usually keeps its data in a "DST " chunk, so this comes first.
    if (compression && std::memcmp(compression->data(), "DSD ", 4) != 0)
        throw SVCoreDSDDecoderError::unsupportedCompression(tagText(*compression));
    if (sampleRate <= 0 || channels <= 0 || !dataOffset || dataLength == 0)
        throw SVCoreDSDDecoderError::missingDataChunk();
    checkSampleRate(sampleRate);
    const auto channelCount = static_cast<std::uint64_t>(channels);
    // dataLength * 8 < channels, without the multiplication overflowing.
    if (dataLength < (channelCount + 7) / 8) throw SVCoreDSDDecoderError::invalidHeader();
    const std::uint64_t whole = dataLength / channelCount;
    const std::uint64_t rest = dataLength % channelCount;
    // Equals dataLength · 8 ÷ channels rounded down, without forming the large product. With 5
    // bytes and 2 channels, whole is 2 and rest is 1, giving 16 + 4 = 20 samples per channel.
    const std::uint64_t sampleCount =
        whole > UINT64_MAX / 8 ? UINT64_MAX : whole * 8 + (rest * 8) / channelCount;
    if (sampleCount == 0) throw SVCoreDSDDecoderError::invalidHeader();
    return {SVCoreDSDContainerFormat::dff, sampleRate, channels, sampleCount, *dataOffset, dataLength,
            std::nullopt, SVCoreDSDBitOrder::msbFirst};
}

}  // namespace

// The path is normalised as text only, without touching the file system: "a/../b.dsf" becomes
// "b.dsf". The file source lives just for this call.
SVCoreDSDSourceInfo SVCoreDSDHeaderParser::parse(const std::filesystem::path& url) {
    SVCoreFileByteSource source(url.lexically_normal());
    return parse(source);
}

// The format is recognised by content, not by file name. The parser chosen reads the head again
// from offset 0, so it does not depend on this buffer.
SVCoreDSDSourceInfo SVCoreDSDHeaderParser::parse(SVCoreRandomAccessByteSource& byteSource) {
    const std::uint64_t length = byteSource.length();
    if (length < 16) throw SVCoreDSDDecoderError::invalidHeader();
    const Bytes head = readAt(byteSource, 0, 16);
    if (hasTag(head, 0, "DSD ")) return parseDSF(byteSource, length);
    if (hasTag(head, 0, "FRM8")) return parseDFF(byteSource, length);
    throw SVCoreDSDDecoderError::invalidFormat();
}

}  // namespace sorvan
