#pragma once

// The general decoder vocabulary of the audio core, for decoders of formats
// beside DSD (which has its own option, report and error types). Decoders
// throw SVCoreDecoderError.

#include "SorvanCore/DSD/SVCoreAudioFileInfo.hpp"
#include "SorvanCore/DSD/SVCoreDecoderError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace sorvan {

/// Interleaved PCM, frame by frame.
struct SVCorePCMChunk {
    double sampleRate = 0;
    std::int64_t channels = 0;
    std::int64_t bitDepth = 0;
    std::int64_t frameCount = 0;
    std::vector<std::uint8_t> interleavedPCMData;

    bool operator==(const SVCorePCMChunk&) const = default;
};

/// A pull decoder of one file. Not thread-safe: one owner calls it.
class SVCoreAudioDecoder {
public:
    virtual ~SVCoreAudioDecoder() = default;

    /// The file's description; none until open() succeeded.
    virtual std::optional<SVCoreAudioFileInfo> fileInfo() const = 0;
    /// Opens the file and reads its header. Throws SVCoreDecoderError.
    virtual void open(const std::filesystem::path& url) = 0;
    /// The next chunk of at most `maxFrames` frames; none at the end. Throws SVCoreDecoderError.
    virtual std::optional<SVCorePCMChunk> readChunk(std::int64_t maxFrames) = 0;
    /// Checks that the opened stream decodes. Throws SVCoreDecoderError::healthCheckFailed.
    virtual void healthCheck() = 0;
    /// Back to the first frame. Throws SVCoreDecoderError.
    virtual void reset() = 0;
    /// Releases the file; never throws.
    virtual void close() noexcept = 0;
};

/// A decoder that can seek by time.
class SVCoreSeekableDecoder {
public:
    virtual ~SVCoreSeekableDecoder() = default;
    /// Throws SVCoreDecoderError.
    virtual void seek(double seconds) = 0;
};

/// A decoder that can seek to an exact frame.
class SVCoreFrameSeekableDecoder {
public:
    virtual ~SVCoreFrameSeekableDecoder() = default;
    /// Throws SVCoreDecoderError.
    virtual void seek(std::int64_t frame) = 0;
};

}  // namespace sorvan
