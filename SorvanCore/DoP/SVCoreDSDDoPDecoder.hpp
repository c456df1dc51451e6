#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DoP/SVCoreCanonicalDSDReader.hpp"
#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace sorvan {

struct SVCoreDSDDoPDecodeOptions {
    static constexpr std::int64_t kMinimumFlushFrameCount = 256;

    /// A flush frame count below 256 is raised to 256.
    explicit SVCoreDSDDoPDecodeOptions(std::int64_t flushFrames = kMinimumFlushFrameCount, bool strict = false)
        : flushFrameCount(std::max(flushFrames, kMinimumFlushFrameCount)), strictChannelAlignment(strict) {}

    /// DoP frames per emitted chunk.
    std::int64_t flushFrameCount;
    /// Passed to the frame packer.
    bool strictChannelAlignment;

    bool operator==(const SVCoreDSDDoPDecodeOptions&) const = default;
};

/// Values read back from JSON are taken as stored (no raising).
void to_json(nadrel::json::Json& json, const SVCoreDSDDoPDecodeOptions& options);
void from_json(const nadrel::json::Json& json, SVCoreDSDDoPDecodeOptions& options);

struct SVCoreDSDDoPDecodeReport {
    SVCoreDSDSourceInfo sourceInfo;
    SVCoreDSDDoPDecodeOptions options;
    double carrierSampleRate = 0;
    std::int64_t encodedFrameCount = 0;
    SVCoreDoPEncodeState finalState;

    bool operator==(const SVCoreDSDDoPDecodeReport&) const = default;
};

struct SVCoreDoPChunkDiagnostic {
    /// Bytes per channel of the canonical stream before this chunk.
    std::int64_t sourceByteOffsetPerChannel = 0;
    std::vector<std::vector<std::uint8_t>> rawChannelByteStreams;
    std::vector<std::vector<std::uint8_t>> normalizedChannelByteStreams;
    SVCoreDoPEncodedChunk encodedChunk;
};

/// Turns a whole DSD file into DoP frames: the canonical reader delivers
/// most-significant-bit-first bytes per channel, which are packed in chunks
/// of flushFrameCount frames (or a multiple) while the file is read and the
/// rest (an even number of bytes per channel) at the end. Runs on the
/// calling thread; handlers are called on it, in order.
class SVCoreDSDDoPDecoder {
public:
    using DiagnosticHandler = std::function<void(const SVCoreDoPChunkDiagnostic&)>;
    /// May throw; its failure ends the decode.
    using ChunkHandler = std::function<void(const SVCoreDoPEncodedChunk&)>;

    struct LoopResult {
        std::int64_t encodedFrameCount = 0;
        SVCoreDoPEncodeState finalState;
    };

    /// Decodes the file from its start; the facts are parsed when absent.
    /// Throws the header parser's failure, SVCoreDoPFramePackerError
    /// (unsupported rate, before the file is opened; packing failures), the
    /// file source's opening failure, the reader's failures,
    /// SVCoreDSDDecoderError::invalidHeader for a wrong buffer count, the
    /// chunk handler's failure, nadrel::CancellationError when `stop` is
    /// requested. The reader is closed on every path.
    static SVCoreDSDDoPDecodeReport decode(const std::filesystem::path& url,
                                           const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                           const SVCoreDSDDoPDecodeOptions& options, SVCoreDoPEncodeState initialState,
                                           const DiagnosticHandler& onDiagnostic, const ChunkHandler& onChunk,
                                           std::stop_token stop = {});

    /// The same loop over a reader the caller made, in any position; channel
    /// count and DSD rate for the packer come from `description`. Neither
    /// seeks nor closes the reader.
    static LoopResult decode(SVCoreCanonicalDSDReader& reader, const SVCoreCanonicalDSDSourceDescription& description,
                             const SVCoreDSDDoPDecodeOptions& options, SVCoreDoPEncodeState initialState,
                             const DiagnosticHandler& onDiagnostic, const ChunkHandler& onChunk,
                             std::stop_token stop = {});
};

}  // namespace sorvan
