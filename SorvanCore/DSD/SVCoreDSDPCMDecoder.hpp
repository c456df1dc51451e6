#pragma once

// DSD to PCM by FIR decimation, streaming. Conventions:
// - The PCM rate is the DSD rate ÷ the options' decimation factor.
// - 16-bit chunks: signed 16-bit little-endian samples, interleaved frame by
//   frame in file channel order; exactly the flush frame count per chunk but
//   the last (never empty). Range −32,760 … 32,760.
// - Float chunks: 32-bit little-endian floats, interleaved; one chunk per
//   block of input that produced frames. Not clamped (near ±1).
// - Planar: one float list per channel, equal lengths; single channel: floats.
// - A chunk handed to a handler is valid during the call only.
// - Everything runs on the calling thread, blocking on the byte source; the
//   cancellation test and the handler are called on it. The test is asked
//   before each block (DSF block group, DFF read); a task that runs the
//   decode passes its stop token through the test. Cancelling throws
//   nadrel::CancellationError; chunks handed over stay handed over.
// - Absent facts are parsed from the source; absent options are the
//   defaults with a flush count of 4096.

#include "SorvanCore/DSD/SVCoreDSDDecimators.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sorvan {

/// What one decode used and produced.
struct SVCoreDSDDecodeReport {
    SVCoreDSDSourceInfo sourceInfo;
    SVCoreDSDDecodeOptions options;
    /// PCM frames handed to the handler (single channel: samples).
    std::int64_t decodedFrameCount = 0;

    bool operator==(const SVCoreDSDDecodeReport&) const = default;
};

/// Returns true to stop.
using SVCoreDSDCancellationTest = std::function<bool()>;
using SVCoreDSDByteChunkHandler = std::function<void(std::span<const std::uint8_t>)>;
using SVCoreDSDPlanarChunkHandler = std::function<void(const std::vector<std::vector<float>>&)>;

/// Every operation throws: SVCoreDSDDecoderError (ioError when a file cannot
/// be opened; the parser's failures; invalidHeader when fewer than 8 samples
/// per channel are to be decoded, a start offset lies outside the data
/// chunk, a DSF group is malformed, or the facts name more channels or a
/// larger block than any real file has); a byte source's or the handler's
/// failure unchanged; nadrel::CancellationError. A file or data that ends
/// early is a success with what was decoded.
struct SVCoreDSDPCMDecoder {
    using DecimationFilterState = sorvan::DecimationFilterState;
    using BlockDecimatorState = sorvan::BlockDecimatorState;

    /// 16-bit interleaved from a file.
    static SVCoreDSDDecodeReport decode(const std::filesystem::path& url,
                                        const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                        const std::optional<SVCoreDSDDecodeOptions>& options,
                                        const SVCoreDSDCancellationTest& shouldCancel,
                                        const SVCoreDSDByteChunkHandler& onChunk);
    /// 16-bit interleaved from a byte source the caller keeps open.
    static SVCoreDSDDecodeReport decodePCM16(SVCoreRandomAccessByteSource& byteSource,
                                             const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                             const std::optional<SVCoreDSDDecodeOptions>& options,
                                             const SVCoreDSDCancellationTest& shouldCancel,
                                             const SVCoreDSDByteChunkHandler& onChunk);
    /// Float interleaved from a file, optionally from a start position.
    static SVCoreDSDDecodeReport decodeFloat32(const std::filesystem::path& url,
                                               const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                               const std::optional<SVCoreDSDDecodeOptions>& options,
                                               const std::optional<SVCoreDSDStartPosition>& startPosition,
                                               const SVCoreDSDCancellationTest& shouldCancel,
                                               const SVCoreDSDByteChunkHandler& onChunk);
    /// Float interleaved from a byte source, optionally from a start position.
    /// The first skip ÷ factor frames (rounded down) are dropped; the caller
    /// handles the remainder and the filter's settling itself.
    static SVCoreDSDDecodeReport decode(SVCoreRandomAccessByteSource& byteSource,
                                        const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                        const std::optional<SVCoreDSDDecodeOptions>& options,
                                        const std::optional<SVCoreDSDStartPosition>& startPosition,
                                        const SVCoreDSDCancellationTest& shouldCancel,
                                        const SVCoreDSDByteChunkHandler& onChunk);
    static SVCoreDSDDecodeReport decodePlanar(const std::filesystem::path& url,
                                              const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                              const std::optional<SVCoreDSDDecodeOptions>& options,
                                              const SVCoreDSDCancellationTest& shouldCancel,
                                              const SVCoreDSDPlanarChunkHandler& onChunk);
    static SVCoreDSDDecodeReport decodePlanar(SVCoreRandomAccessByteSource& byteSource,
                                              const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                              const std::optional<SVCoreDSDDecodeOptions>& options,
                                              const SVCoreDSDCancellationTest& shouldCancel,
                                              const SVCoreDSDPlanarChunkHandler& onChunk);
    /// One channel; the index is clamped to the file's channels.
    static SVCoreDSDDecodeReport decodeChannel(const std::filesystem::path& url, std::int64_t channelIndex,
                                               const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                               const std::optional<SVCoreDSDDecodeOptions>& options,
                                               const SVCoreDSDCancellationTest& shouldCancel,
                                               const SVCoreDSDByteChunkHandler& onChunk);
    static SVCoreDSDDecodeReport decodeChannel(SVCoreRandomAccessByteSource& byteSource, std::int64_t channelIndex,
                                               const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                               const std::optional<SVCoreDSDDecodeOptions>& options,
                                               const SVCoreDSDCancellationTest& shouldCancel,
                                               const SVCoreDSDByteChunkHandler& onChunk);

    /// The names the playback code uses for the two operations it calls.
    static SVCoreDSDDecodeReport decodePCM16(const std::filesystem::path& url,
                                             const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                             const std::optional<SVCoreDSDDecodeOptions>& options,
                                             const SVCoreDSDCancellationTest& shouldCancel,
                                             const SVCoreDSDByteChunkHandler& onChunk) {
        return decode(url, sourceInfo, options, shouldCancel, onChunk);
    }
    static SVCoreDSDDecodeReport decodePCMFloat32(SVCoreRandomAccessByteSource& byteSource,
                                                  const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                  const std::optional<SVCoreDSDDecodeOptions>& options,
                                                  const std::optional<SVCoreDSDStartPosition>& startPosition,
                                                  const SVCoreDSDCancellationTest& shouldCancel,
                                                  const SVCoreDSDByteChunkHandler& onChunk) {
        return decode(byteSource, sourceInfo, options, startPosition, shouldCancel, onChunk);
    }
};

}  // namespace sorvan
