// Bytes from outside as a media file, read through the decoder's custom I/O:
// FFmpeg probes them, demuxes the first audio stream and decodes it to the
// end (then once more from a seek into the middle). The decoder may refuse
// input only with FfmpegError; any other exception, a crash, a sanitizer
// report, a time-out or a memory blow-up is a finding. The seeds are the
// shapes real files take: joined files whose channel count or rate changes
// part-way, and a tiny WAV declaring 181 channels.
#include "Platform/Media/FfmpegDecoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

/// The input, answered in pieces of at most 4096 bytes as a network reader
/// may, so the demuxers' joining of short reads is exercised too.
class InputReader final : public nadrel::media::FfmpegByteReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t size() override { return static_cast<std::int64_t>(size_); }
    std::size_t readAt(std::int64_t offset, std::span<std::byte> out, std::stop_token) override {
        if (offset < 0 || static_cast<std::size_t>(offset) >= size_) return 0;
        const std::size_t count = std::min({out.size(), std::size_t{4096}, size_ - static_cast<std::size_t>(offset)});
        std::memcpy(out.data(), data_ + offset, count);
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// More than any seed holds (about 0.6 s each); an input that decodes to
// minutes of audio stops here, so each run stays short.
constexpr std::size_t kMaxFrames = 1 << 16;

std::size_t drain(nadrel::media::FfmpegDecoder& decoder) {
    std::vector<float> samples;
    std::size_t frames = 0;
    while (frames < kMaxFrames) {
        samples.clear();
        const auto got = decoder.read(samples, 4096);
        if (got == 0) break;
        if (samples.size() != got * static_cast<std::size_t>(decoder.info().channels)) __builtin_trap();
        frames += got;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nadrel::media::FfmpegDecoder;
    using nadrel::media::FfmpegError;
    std::unique_ptr<FfmpegDecoder> decoder;
    try {
        decoder = FfmpegDecoder::openReader(std::make_shared<InputReader>(data, size));
    } catch (const FfmpegError&) {
        return 0;
    }
    const auto channels = decoder->info().channels;
    if (channels > FfmpegDecoder::kMaxChannels) __builtin_trap();
    std::size_t frames = 0;
    try {
        frames = drain(*decoder);
    } catch (const FfmpegError&) {
    }
    if (frames < 2) return 0;
    try {
        decoder->seekToFrame(static_cast<std::int64_t>(frames / 2));
        drain(*decoder);
    } catch (const FfmpegError&) {
    }
    return 0;
}
