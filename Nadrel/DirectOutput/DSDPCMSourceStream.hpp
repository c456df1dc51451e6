#pragma once

#include "Nadrel/DirectOutput/PCMSource.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"
#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nadrel {

class SerialQueue;

/// The stream a DSDPCMSource hands out: the DSD-to-PCM decoder runs on a
/// serial queue of its own ("com.tarv.nadrel.dsd-decode"), drops the seek
/// plan's priming frames and hands each decoded chunk (interleaved float
/// frames) to the consumer through a one-slot mailbox, so it never runs more
/// than one chunk ahead.
///
/// Threads: the decode queue produces; one thread calls nextBuffer();
/// cancel() may come from any thread. The mailbox lock is never held while
/// decoding, copying or waiting. Destroying the stream cancels it: the
/// decode queue holds only the mailbox, never the stream, so a stream
/// dropped without cancel() never leaves a decoder waiting for a consumer.
/// The queue is joined at once when the decode has ended, else by a
/// short-lived thread, so the owner never waits for a remote read.
class DSDPCMSourceStream final : public PCMSourceStream {
public:
    /// Runs one decode, asking `shouldCancel` between blocks and handing
    /// every chunk (interleaved 32-bit float frames) to `onChunk` in order.
    using DecodeFunction =
        std::function<void(const sorvan::SVCoreDSDCancellationTest& shouldCancel,
                           const sorvan::SVCoreDSDByteChunkHandler& onChunk)>;

    /// Decodes `byteSource` with the DSD decoder from `startPosition` (none:
    /// the start of the data). The byte source is shared with the source
    /// and its other streams.
    DSDPCMSourceStream(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> byteSource,
                       sorvan::SVCoreDSDSourceInfo sourceInfo, sorvan::SVCoreDSDDecodeOptions options,
                       sorvan::SVCorePCMFormat format, std::optional<sorvan::SVCoreDSDStartPosition> startPosition,
                       std::int64_t framesConsumedBeforePublish, double timelineStartTime);
    /// Any producer of float chunks in `format` (tests drive the mailbox
    /// with it).
    DSDPCMSourceStream(DecodeFunction decode, sorvan::SVCorePCMFormat format,
                       std::int64_t framesConsumedBeforePublish, double timelineStartTime);
    /// cancel(); the decode queue ends and is joined (see above).
    ~DSDPCMSourceStream() override;
    DSDPCMSourceStream(const DSDPCMSourceStream&) = delete;
    DSDPCMSourceStream& operator=(const DSDPCMSourceStream&) = delete;

    /// Submits the decode; once only (later calls do nothing).
    void start();

    /// The next decoded chunk as a buffer, blocking while the decoder works;
    /// none at the end or once cancelled. Throws the decoder's failure after
    /// every chunk delivered before it (never once cancelled).
    std::optional<PCMBuffer> nextBuffer() override;
    void cancel() noexcept override;
    double timelineStartTime() const noexcept override { return timelineStartTime_; }

    const sorvan::SVCorePCMFormat& format() const noexcept { return format_; }
    std::int64_t framesConsumedBeforePublish() const noexcept { return framesConsumedBeforePublish_; }

    struct Mailbox;

private:
    DecodeFunction decode_;
    const sorvan::SVCorePCMFormat format_;
    const std::int64_t framesConsumedBeforePublish_;
    const double timelineStartTime_;
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace nadrel
