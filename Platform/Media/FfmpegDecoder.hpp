#pragma once

#include "Platform/Media/FfmpegError.hpp"
#include "Platform/Media/FfmpegIO.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::media {

/// What the demuxer and decoder say about the first audio stream.
struct FfmpegStreamInfo {
    /// The codec's name: "flac", "alac", "pcm_s16le", "mp3", "opus"...
    std::string codecName;
    /// The container's short name ("flac", "wav", "mov,mp4,m4a,3gp,3g2,mj2").
    std::string containerName;
    double sampleRate = 0;
    std::int64_t channels = 0;
    /// Channels whose positions the stream names (a speaker mask or a list);
    /// false for streams that only give a count.
    bool hasChannelLayout = false;
    /// Significant bits of a lossless or PCM sample; 0 for lossy codecs.
    std::int64_t bitsPerSample = 0;
    /// Samples are floating point (a float PCM file), not integers.
    bool floatSamples = false;
    std::optional<double> durationSeconds;
    /// Frames of the whole stream when the container states its length.
    std::optional<std::int64_t> frameCount;
    bool operator==(const FfmpegStreamInfo&) const = default;
};

/// One opened media: libavformat demuxes the first audio stream, libavcodec
/// decodes it and libswresample converts the samples to interleaved 32-bit
/// float at the stream's own rate and channel count (the format only, never
/// the rate).
///
/// The delivered format is fixed at open: `info().sampleRate` and
/// `info().channels`. Every decoded frame is checked against the converter.
/// A stream whose channels or sample format change part-way (files joined
/// end to end, a chained Ogg) gets a new converter; a passage with another
/// channel count is mixed to the opened count (mono is copied to both sides
/// of stereo, stereo is averaged to mono, other counts take libswresample's
/// standard mix). A change of rate cannot be hidden without resampling: the
/// read fails with FfmpegError::sampleRateChanged.
///
/// Only the demuxers of the audio containers the program plays are used
/// (FLAC, MP3, Ogg, WAV, AIFF, CAF, MP4, Matroska, ADTS AAC, ASF, APE,
/// WavPack, TAK, Musepack, AC-3, DSF, DFF), and FFmpeg reaches no protocol
/// of its own beyond "file" for a path: a body that describes media held
/// elsewhere (an SDP description, a playlist, a manifest, a concat list)
/// fails to open instead of being fetched or listened for.
///
/// Probing reads at most kProbeBytes and kProbeMicroseconds of the stream, and
/// a stream declaring more than kMaxChannels channels is refused before it
/// is probed (a few bytes of header can otherwise ask for gigabytes).
///
/// One thread at a time uses a decoder; interrupt() may come from any thread
/// and makes a blocked read give up (the call then throws CancellationError).
class FfmpegDecoder {
public:
    /// The most channels any output takes: the float PCM formats have
    /// standard layouts up to 7.1.
    static constexpr std::int64_t kMaxChannels = 8;
    /// Bytes and stream time the demuxer may read to learn the streams'
    /// parameters (FFmpeg's `probesize` and `analyzeduration`).
    static constexpr std::int64_t kProbeBytes = 1 << 20;
    static constexpr std::int64_t kProbeMicroseconds = 1'000'000;
    /// Bytes of consecutive packets a lossy decoder may refuse before the
    /// stream counts as damaged.
    static constexpr std::int64_t kMaxRefusedBytes = 8 << 20;

    /// A local file. Throws FfmpegError (openFailed for a container that is
    /// not an audio one the program plays, tooManyChannels for a stream with
    /// more than kMaxChannels channels).
    static std::unique_ptr<FfmpegDecoder> openFile(const std::filesystem::path& path);
    /// Bytes through `reader` (a custom I/O context, and no protocol at all:
    /// FFmpeg opens nothing of its own). Throws FfmpegError as openFile does,
    /// or the reader's own error when a read of the header failed
    /// (CancellationError when the reader was stopped during the open).
    static std::unique_ptr<FfmpegDecoder> openReader(std::shared_ptr<FfmpegByteReader> reader);

    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    const FfmpegStreamInfo& info() const noexcept { return info_; }

    /// Positions the decoder so that the next frame delivered is `frame`
    /// (counted from the start of the stream): seeks to the nearest earlier
    /// point and drops the decoded frames before it. Throws FfmpegError.
    void seekToFrame(std::int64_t frame);

    /// Appends up to `maxFrames` interleaved float frames to `out`; answers
    /// how many, 0 only at the end of the stream. A decode that yields no
    /// samples is skipped, not taken for the end. Throws FfmpegError for a
    /// damaged stream or a failed read (a dropped connection is an error,
    /// not an end), a change of sample rate (sampleRateChanged) or a passage
    /// of more than kMaxChannels channels (tooManyChannels), the reader's
    /// error, or CancellationError after interrupt(). Lossless streams are
    /// strict: a damaged frame or failed checksum is an error. A lossy
    /// decoder conceals what it can, and a packet it refuses (the tag at the
    /// seam of two joined MP3 files) is skipped, up to kMaxRefusedBytes in a
    /// row.
    std::size_t read(std::vector<float>& out, std::size_t maxFrames);

    /// Frames decoded so far past the last seek target's start; for tests.
    std::int64_t nextFrame() const noexcept { return nextFrame_; }

    void interrupt() noexcept;
    bool isInterrupted() const noexcept;

    struct State;

private:
    explicit FfmpegDecoder(std::unique_ptr<State> state);
    void openStream();
    bool decodeMore();

    std::unique_ptr<State> state_;
    FfmpegStreamInfo info_;
    std::vector<float> pending_;  // converted frames not yet handed out
    std::size_t pendingOffset_ = 0;
    std::int64_t nextFrame_ = 0;
    std::int64_t discardUntil_ = 0;
    bool endOfStream_ = false;
};

}  // namespace nadrel::media
