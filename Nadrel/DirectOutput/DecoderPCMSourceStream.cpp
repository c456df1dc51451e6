#include "Nadrel/DirectOutput/DecoderPCMSourceStream.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"
#include "Platform/Errors/Error.hpp"

#include <cmath>
#include <string>

namespace nadrel {

namespace {

std::string wholeHertz(double rate) {
    return std::isfinite(rate) ? std::to_string(static_cast<std::int64_t>(std::trunc(rate))) : "0";
}

}  // namespace

DecoderPCMSourceStream::DecoderPCMSourceStream(std::unique_ptr<media::FfmpegDecoder> decoder,
                                               std::uint32_t chunkFrames, double timelineStartTime,
                                               std::optional<sorvan::SVCorePCMFormat> expected)
    : decoder_(std::move(decoder)),
      chunkFrames_(chunkFrames > 0 ? chunkFrames : 1),
      timelineStartTime_(std::isfinite(timelineStartTime) && timelineStartTime > 0 ? timelineStartTime : 0),
      expected_(std::move(expected)) {}

std::optional<PCMBuffer> DecoderPCMSourceStream::nextBuffer() {
    if (cancelled_.load(std::memory_order_acquire) || ended_) return std::nullopt;
    const auto& info = decoder_->info();
    if (!verifiedFirstBuffer_ && expected_) {
        verifiedFirstBuffer_ = true;
        if (std::abs(info.sampleRate - expected_->sampleRate) >= 0.01 || info.channels != expected_->channelCount) {
            decoder_->interrupt();
            runtimeLog("playback", "pcm-source=decode-format-mismatch expected=" + wholeHertz(expected_->sampleRate) +
                                       "/" + std::to_string(expected_->channelCount) +
                                       " observed=" + wholeHertz(info.sampleRate) + "/" + std::to_string(info.channels));
            throw ExclusivePCMError::unsupportedFormat();
        }
    }
    PCMBuffer buffer;
    buffer.channels = info.channels;
    buffer.samples.reserve(static_cast<std::size_t>(chunkFrames_) * static_cast<std::size_t>(info.channels));
    try {
        if (decoder_->read(buffer.samples, chunkFrames_) == 0) {
            ended_ = true;
            return std::nullopt;
        }
    } catch (const CancellationError&) {
        // A cancelled stream ends quietly; any other failure passes on.
        if (cancelled_.load(std::memory_order_acquire)) return std::nullopt;
        throw;
    }
    if (cancelled_.load(std::memory_order_acquire)) return std::nullopt;
    return buffer;
}

void DecoderPCMSourceStream::cancel() noexcept {
    cancelled_.store(true, std::memory_order_release);
    decoder_->interrupt();
}

}  // namespace nadrel
