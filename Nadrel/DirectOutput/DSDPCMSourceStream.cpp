#include "Nadrel/DirectOutput/DSDPCMSourceStream.hpp"

#include "Platform/Concurrency/SerialQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace nadrel {

/// The one-slot hand-over between the decode queue and the consumer. The
/// decode queue holds it, never the stream, so dropping the stream is
/// enough to stop the decoder.
struct DSDPCMSourceStream::Mailbox {
    Mutex lock;
    std::condition_variable_any changed;  // a chunk stored or taken, the end, cancel()
    std::optional<std::vector<std::uint8_t>> pending GUARDED_BY(lock);
    std::exception_ptr failure GUARDED_BY(lock);
    bool cancelled GUARDED_BY(lock) = false;
    bool decodeFinished GUARDED_BY(lock) = false;
    bool started GUARDED_BY(lock) = false;

    bool isCancelled() {
        MutexLock guard(lock);
        return cancelled;
    }

    /// Waits until the slot is free, then stores the chunk; drops it once
    /// cancelled. The producer never runs more than one chunk ahead.
    void publish(std::vector<std::uint8_t> chunk) {
        std::unique_lock guard(lock.native());
        changed.wait(guard, [&]() NO_THREAD_SAFETY_ANALYSIS { return cancelled || !pending; });
        [&]() NO_THREAD_SAFETY_ANALYSIS {
            if (!cancelled) pending = std::move(chunk);
        }();
        guard.unlock();
        changed.notify_all();
    }

    void finish(std::exception_ptr error) {
        {
            MutexLock guard(lock);
            decodeFinished = true;
            failure = std::move(error);
        }
        changed.notify_all();
    }
};

namespace {

std::int64_t bytesPerFrame(const sorvan::SVCorePCMFormat& format) {
    const std::int64_t bytes = 4 * std::max<std::int64_t>(format.channelCount, 1);
    return bytes > 0 ? bytes : 1;
}

}  // namespace

DSDPCMSourceStream::DSDPCMSourceStream(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> byteSource,
                                       sorvan::SVCoreDSDSourceInfo sourceInfo, sorvan::SVCoreDSDDecodeOptions options,
                                       sorvan::SVCorePCMFormat format,
                                       std::optional<sorvan::SVCoreDSDStartPosition> startPosition,
                                       std::int64_t framesConsumedBeforePublish, double timelineStartTime)
    : DSDPCMSourceStream(
          [byteSource = std::move(byteSource), sourceInfo = std::move(sourceInfo), options = std::move(options),
           startPosition](const sorvan::SVCoreDSDCancellationTest& shouldCancel,
                          const sorvan::SVCoreDSDByteChunkHandler& onChunk) {
              sorvan::SVCoreDSDPCMDecoder::decodePCMFloat32(*byteSource, sourceInfo, options, startPosition,
                                                            shouldCancel, onChunk);
          },
          format, framesConsumedBeforePublish, timelineStartTime) {}

DSDPCMSourceStream::DSDPCMSourceStream(DecodeFunction decode, sorvan::SVCorePCMFormat format,
                                       std::int64_t framesConsumedBeforePublish, double timelineStartTime)
    : decode_(std::move(decode)),
      format_(format),
      framesConsumedBeforePublish_(std::max<std::int64_t>(framesConsumedBeforePublish, 0)),
      timelineStartTime_(timelineStartTime),
      mailbox_(std::make_shared<Mailbox>()) {}

DSDPCMSourceStream::~DSDPCMSourceStream() {
    cancel();
    if (!queue_) return;
    bool finished = false;
    {
        MutexLock guard(mailbox_->lock);
        finished = mailbox_->decodeFinished;
    }
    if (finished) {
        queue_.reset();
        return;
    }
    // The decoder stops at its next cancellation test, but a remote read in
    // flight may take up to its time-out first; the owner (often the main
    // thread) does not wait for that. The queue holds only the mailbox and
    // the decode function, so it may end after the stream is gone.
    std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
}

void DSDPCMSourceStream::start() {
    {
        MutexLock guard(mailbox_->lock);
        if (mailbox_->started) return;
        mailbox_->started = true;
    }
    queue_ = std::make_unique<SerialQueue>("com.tarv.nadrel.dsd-decode");
    queue_->post([mailbox = mailbox_, decode = decode_, frameBytes = bytesPerFrame(format_),
                  toDrop = framesConsumedBeforePublish_] {
        std::int64_t dropped = 0;  // this queue only
        const auto onChunk = [&](std::span<const std::uint8_t> bytes) {
            std::size_t from = 0;
            if (dropped < toDrop) {
                const std::int64_t frames = static_cast<std::int64_t>(bytes.size()) / frameBytes;
                const std::int64_t drop = std::min(frames, toDrop - dropped);
                if (drop >= 1) {
                    from = static_cast<std::size_t>(drop * frameBytes);
                    dropped += drop;
                }
                if (from >= bytes.size()) return;
            }
            mailbox->publish(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()));
        };
        std::exception_ptr failure;
        try {
            decode([&] { return mailbox->isCancelled(); }, onChunk);
        } catch (...) {
            failure = std::current_exception();
        }
        mailbox->finish(failure);
    });
}

std::optional<PCMBuffer> DSDPCMSourceStream::nextBuffer() {
    const std::int64_t frameBytes = bytesPerFrame(format_);
    for (;;) {
        std::optional<std::vector<std::uint8_t>> chunk;
        std::exception_ptr failure;
        bool finished = false;
        {
            std::unique_lock guard(mailbox_->lock.native());
            mailbox_->changed.wait(guard, [&]() NO_THREAD_SAFETY_ANALYSIS {
                return mailbox_->cancelled || mailbox_->pending || mailbox_->decodeFinished;
            });
            const bool cancelled = [&]() NO_THREAD_SAFETY_ANALYSIS {
                chunk = std::move(mailbox_->pending);
                mailbox_->pending.reset();
                finished = mailbox_->decodeFinished;
                failure = mailbox_->failure;
                return mailbox_->cancelled;
            }();
            if (cancelled) return std::nullopt;
        }
        if (chunk) {
            mailbox_->changed.notify_all();  // the slot is free again
            const std::int64_t frames = static_cast<std::int64_t>(chunk->size()) / frameBytes;
            if (frames < 1) continue;  // less than a frame: nothing to play, not the end
            PCMBuffer buffer;
            buffer.channels = std::max<std::int64_t>(format_.channelCount, 1);
            buffer.samples.resize(static_cast<std::size_t>(frames * buffer.channels));
            std::memcpy(buffer.samples.data(), chunk->data(), static_cast<std::size_t>(frames * frameBytes));
            return buffer;
        }
        if (finished) {
            if (failure) std::rethrow_exception(failure);
            return std::nullopt;
        }
    }
}

void DSDPCMSourceStream::cancel() noexcept {
    {
        MutexLock guard(mailbox_->lock);
        mailbox_->cancelled = true;
    }
    mailbox_->changed.notify_all();
}

}  // namespace nadrel
