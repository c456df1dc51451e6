#pragma once

#include "Nadrel/DirectOutput/PCMSource.hpp"
#include "Platform/Media/FfmpegDecoder.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace nadrel {

/// The stream both decoding sources hand out: one decoder of its own,
/// already positioned, read in chunks of at most `chunkFrames` frames.
///
/// When `expected` is given, the first decoded buffer is checked against it
/// (rate within 0.01 Hz, same channel count): a server stream restarted at
/// another time may come back in another format, and playing it at the
/// claimed rate would be wrong. A mismatch logs
/// "pcm-source=decode-format-mismatch ..." under "playback" and throws
/// ExclusivePCMError::unsupportedFormat.
class DecoderPCMSourceStream final : public PCMSourceStream {
public:
    DecoderPCMSourceStream(std::unique_ptr<media::FfmpegDecoder> decoder, std::uint32_t chunkFrames,
                           double timelineStartTime, std::optional<sorvan::SVCorePCMFormat> expected);

    std::optional<PCMBuffer> nextBuffer() override;
    void cancel() noexcept override;
    double timelineStartTime() const noexcept override { return timelineStartTime_; }

private:
    std::unique_ptr<media::FfmpegDecoder> decoder_;
    const std::uint32_t chunkFrames_;
    const double timelineStartTime_;
    const std::optional<sorvan::SVCorePCMFormat> expected_;
    bool verifiedFirstBuffer_ = false;  // nextBuffer's thread only
    bool ended_ = false;                // nextBuffer's thread only
    std::atomic<bool> cancelled_{false};
};

}  // namespace nadrel
