#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace sorvan {

/// A DSD file with the DoP carrier rate it needs.
struct SVCoreCanonicalDSDSourceDescription {
    std::filesystem::path url;
    SVCoreDSDSourceInfo sourceInfo;
    double carrierSampleRate = 0;

    /// Parses the header and looks up the carrier. Throws the header
    /// parser's failure, or SVCoreDoPFramePackerError::unsupportedSourceSampleRate
    /// when the DSD rate has no DoP carrier. The path is kept as given.
    static SVCoreCanonicalDSDSourceDescription make(const std::filesystem::path& url);

    double sourceSampleRate() const noexcept { return static_cast<double>(sourceInfo.sampleRate); }
    std::int64_t channelCount() const noexcept { return sourceInfo.channels < 1 ? 1 : sourceInfo.channels; }
    /// Seconds; 0 without a positive rate or without samples.
    double durationSeconds() const noexcept;
    /// DoP frames per channel: 16 DSD samples each.
    std::uint64_t dopFrameCount() const noexcept { return sourceInfo.sampleCount / 16; }
};

struct SVCoreCanonicalDSDReaderTimingSnapshot {
    std::int64_t readCalls = 0;
    double readSeconds = 0;
    double normalizeSeconds = 0;
    double downmodulateSeconds = 0;
    double totalSeconds = 0;

    bool operator==(const SVCoreCanonicalDSDReaderTimingSnapshot&) const = default;
};

/// Turns the payload of a DSF or DFF file into one stream of DSD bytes per
/// channel in canonical form, ready for DoP packing:
/// - the container layout is undone (DSF block groups, DFF byte interleave);
/// - bytes are most-significant-bit first (earliest sample in bit 7), unless
///   preserveDSFLSBByteOrder keeps a DSF file's least-significant-first bytes;
/// - a phase shift drops that many leading bytes of every channel, again
///   after every seek;
/// - each channel stops after sampleCount ÷ 8 bytes (a DSF file's block
///   padding is cut off; with a phase shift of k up to k padding bytes follow,
///   since skipped bytes do not count);
/// - a stride of 2, 4 or 8 lowers the DSD rate by that factor through the
///   downmodulator. Any other stride is taken as 1 everywhere (no
///   downmodulation, seeks at the source rate).
///
/// Threading: one thread drives reading; seek() may come from another. Work
/// done across a seek is dropped (and logged), never mixed into the stream
/// after it; a seek waits for a downmodulation in flight. timingSnapshot()
/// may be called from any thread.
class SVCoreCanonicalDSDReader final {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// Reads a local file through a file source that the reader owns.
    /// Throws the file source's opening failure (SVCoreDSDDecoderError::ioError
    /// or a FileError), and SVCoreDSDDecoderError::invalidHeader for facts
    /// with more channels or a larger DSF block than any real file has.
    SVCoreCanonicalDSDReader(const std::filesystem::path& url, SVCoreDSDSourceInfo sourceInfo,
                             bool preserveDSFLSBByteOrder = false, std::int64_t sourceBytePhaseShift = 0,
                             std::int64_t sourceByteStride = 1);

    /// Reads the given source; closes it on close() only when it owns it.
    /// Throws SVCoreDSDDecoderError::invalidHeader as above.
    SVCoreCanonicalDSDReader(std::shared_ptr<SVCoreRandomAccessByteSource> byteSource, SVCoreDSDSourceInfo sourceInfo,
                             bool preserveDSFLSBByteOrder, std::int64_t sourceBytePhaseShift,
                             std::int64_t sourceByteStride, bool ownsByteSource);

    ~SVCoreCanonicalDSDReader();
    SVCoreCanonicalDSDReader(const SVCoreCanonicalDSDReader&) = delete;
    SVCoreCanonicalDSDReader& operator=(const SVCoreCanonicalDSDReader&) = delete;

    /// One buffer per channel, all of the same even length, at most
    /// `maxBytesPerChannel` (a maximum of 1 is raised to 2); none at the end
    /// of the stream or for a maximum below 1. Throws the byte source's read
    /// failure, SVCoreDSDDecoderError::invalidHeader for a malformed DSF
    /// block group, nadrel::CancellationError when `stop` is requested
    /// (checked between blocks).
    std::optional<std::vector<Bytes>> readCanonicalBytes(std::int64_t maxBytesPerChannel, std::stop_token stop = {});

    /// Repositions to a DoP frame of the delivered stream (2 bytes per
    /// channel per frame), clamped to the stream; ignored once closed.
    void seek(std::int64_t frame);

    SVCoreCanonicalDSDReaderTimingSnapshot timingSnapshot() const;

    /// Idempotent; closes the source when the reader owns it.
    void close() noexcept;

    const std::filesystem::path& url() const noexcept { return url_; }
    const SVCoreDSDSourceInfo& sourceInfo() const noexcept { return sourceInfo_; }
    std::int64_t channels() const noexcept { return channels_; }
    std::int64_t sourceBytePhaseShift() const noexcept { return phaseShift_; }
    std::int64_t sourceByteStride() const noexcept { return stride_; }
    std::int64_t blockSize() const noexcept { return blockSize_; }
    std::int64_t validBytesPerChannel() const noexcept { return validBytesPerChannel_; }

private:
    // A FIFO of bytes that drops consumed bytes lazily, so taking from the
    // front does not move the rest on every call.
    class ByteQueue {
    public:
        std::size_t size() const noexcept { return data_.size() - head_; }
        void append(const std::uint8_t* bytes, std::size_t count);
        Bytes take(std::size_t count);
        void clear() noexcept;

    private:
        Bytes data_;
        std::size_t head_ = 0;
    };

    void setUp();
    bool remainingData() EXCLUDES(mutationLock_);
    struct SourceRead {
        Bytes bytes;
        bool stale = false;  // a seek came in meanwhile; the bytes are not the stream's
    };
    /// Reads up to `count` bytes at the current offset, advancing it only
    /// while no seek intervenes.
    SourceRead readSource(std::uint64_t count, std::int64_t generation) EXCLUDES(mutationLock_);
    void dsfStep() EXCLUDES(mutationLock_);
    void dffStep() EXCLUDES(mutationLock_);
    void downmodulationStep(bool isFinal) EXCLUDES(mutationLock_);
    void normalizeDSFRun(std::size_t channel, const std::uint8_t* run, std::int64_t length) REQUIRES(mutationLock_);
    std::size_t smallestPendingLength() const REQUIRES(mutationLock_);
    std::string normalizationText() const;
    void logGenerationDrop(const char* phase, std::int64_t old, std::int64_t current, std::int64_t dropped) const;
    void addTiming(double SVCoreCanonicalDSDReaderTimingSnapshot::*field, double seconds) EXCLUDES(timingLock_);

    std::filesystem::path url_;
    const SVCoreDSDSourceInfo sourceInfo_;
    const bool preserveDSFLSBByteOrder_;
    const std::int64_t phaseShift_;
    const std::int64_t stride_;
    std::shared_ptr<SVCoreRandomAccessByteSource> byteSource_;
    const bool ownsByteSource_;
    const std::int64_t channels_;
    const std::int64_t blockSize_;
    const std::int64_t validBytesPerChannel_;
    const bool isDSF_;
    const bool mirrorBits_;  // least-significant-first bytes are bit-reversed

    // Serialises the downmodulator between a read's downmodulation step and
    // a seek's reset.
    nadrel::Mutex downmodulatorLock_;
    std::unique_ptr<SVCoreDSDDownmodulator> downmodulator_ PT_GUARDED_BY(downmodulatorLock_);

    mutable nadrel::Mutex mutationLock_;
    std::vector<ByteQueue> pendingInputByChannel_ GUARDED_BY(mutationLock_);
    std::vector<ByteQueue> pendingByChannel_ GUARDED_BY(mutationLock_);
    std::uint64_t currentOffset_ GUARDED_BY(mutationLock_) = 0;
    std::vector<std::int64_t> consumedByChannel_ GUARDED_BY(mutationLock_);
    std::vector<std::int64_t> skippedByChannel_ GUARDED_BY(mutationLock_);
    std::vector<std::int64_t> rawIndexByChannel_ GUARDED_BY(mutationLock_);
    std::uint64_t dsfRemainingData_ GUARDED_BY(mutationLock_) = 0;
    std::uint64_t dffRemainingData_ GUARDED_BY(mutationLock_) = 0;
    // Bytes of every channel before the seek target inside the first DSF
    // block group read after a seek; they are dropped so the seek is exact.
    std::int64_t dsfSeekSkipBytes_ GUARDED_BY(mutationLock_) = 0;
    bool closed_ GUARDED_BY(mutationLock_) = false;
    bool loggedPreview_ GUARDED_BY(mutationLock_) = false;
    std::int64_t seekGeneration_ GUARDED_BY(mutationLock_) = 0;

    mutable nadrel::Mutex timingLock_;
    SVCoreCanonicalDSDReaderTimingSnapshot timing_ GUARDED_BY(timingLock_);
};

}  // namespace sorvan
