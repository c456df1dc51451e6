/*
 * Carries audio from the scheduling thread to the sink through two threads and two rings.
 * schedule() copies samples into a heap buffer and pushes it to pending_; the writer converts and
 * writes it period by period, then passes it to done_; the notifier reports it, deletes it and
 * adds its frames to retired_. inFlight_ bounds both rings, and flushEpoch_ lets flush()
 * invalidate buffers without touching a ring that a running thread reads. stop() joins the writer
 * before the notifier and only then empties the rings.
 */
#include "Nadrel/DirectOutput/PCMRenderEngine.hpp"

#include "Nadrel/DirectOutput/PCMSampleConverter.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace nadrel {

// Travels as a raw pointer, owned by the ring or thread that holds it at the moment; the notifier
// or discardQueued() deletes it.
struct PCMRenderEngine::Buffer {
    std::vector<float> samples;
    std::int64_t frames = 0;
    std::uint64_t tag = 0;
    // Value of flushEpoch_ when scheduled; the buffer is stale once the counter has moved past it.
    std::uint64_t epoch = 0;
    std::int64_t endPosition = 0;  // rendered-frame count at which it is fully played
    bool discarded = false;
};

/// Lock-free ring of buffer pointers for one producer and one consumer.
template <std::size_t N>
class PCMRenderEngine::SpscQueue {
public:
    // head_ and tail_ only grow and are reduced modulo N on access, so their difference is the
    // fill level: with N = 1024, tail 1030 and head 6 mean full.
    bool push(Buffer* buffer) noexcept {
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) return false;
        slots_[tail % N] = buffer;
        // The release store publishes the slot and the buffer's contents; a consumer that sees the
        // new tail sees both.
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    Buffer* front() const noexcept {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return slots_[head % N];
    }
    Buffer* pop() noexcept {
        Buffer* buffer = front();
        if (buffer) head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return buffer;
    }

private:
    std::array<Buffer*, N> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

namespace {

// The writer does not signal finished buffers, so this tick bounds how long the notifier sleeps
// before it looks again.
constexpr std::chrono::milliseconds kNotifierTick{5};
constexpr int kWriterPriority = 60;

}  // namespace

PCMRenderEngine::PCMRenderEngine(std::unique_ptr<audio::PcmSink> sink, audio::DeviceId boundDevice,
                                 RenderedCallback onRendered, FailureCallback onFailure)
    : sink_(std::move(sink)),
      format_(sink_ ? sink_->format() : audio::PcmFormat{}),
      boundDevice_(boundDevice),
      onRendered_(std::move(onRendered)),
      onFailure_(std::move(onFailure)),
      pending_(std::make_unique<SpscQueue<kMaxQueuedBuffers>>()),
      done_(std::make_unique<SpscQueue<kMaxQueuedBuffers>>()) {
    if (!sink_ || format_.channels == 0 || format_.periodFrames == 0)
        throw std::invalid_argument("render engine needs a configured stream");
    // One full period is the most the writer handles per pass, so sizing here spares it any
    // allocation: 512 stereo frames need 1024 floats.
    scratch_.resize(std::size_t{format_.periodFrames} * format_.channels);
    period_.resize(pcmBytes(scratch_.size(), format_.sampleFormat));
}

PCMRenderEngine::~PCMRenderEngine() { stop(); }

void PCMRenderEngine::start() {
    // A failed engine still counts as running, so it has to be stopped before it can be started
    // again.
    if (running_.load()) return;
    failure_.store(0);
    // A plain bool that the notifier uses, hence reset before that thread exists.
    failureReported_ = false;
    writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
    // Real-time scheduling needs a privilege or a real-time budget; without
    // it the writer still works at normal priority with a larger risk of
    // running dry under load.
    sched_param param{};
    param.sched_priority = kWriterPriority;
    pthread_setschedparam(writer_.native_handle(), SCHED_FIFO, &param);
    notifier_ = std::jthread([this](std::stop_token stop) { notifierLoop(stop); });
    running_ = true;
}

// Must not be called from a callback: those run on the notifier thread, which is joined here.
void PCMRenderEngine::stop(bool drainDevice) noexcept {
    if (!running_.load()) return;
    writer_.request_stop();
    if (writer_.joinable()) writer_.join();
    // The writer is gone by now, so nothing else writes to the sink while it drains or drops.
    if (drainDevice) sink_->drain();
    else sink_->drop();
    notifier_.request_stop();
    notifierWake_.notify_all();
    if (notifier_.joinable()) notifier_.join();
    discardQueued();
    {
        // Under the waiters' mutex, so a waitUntilIdle() between its check
        // and its sleep cannot miss the change.
        std::lock_guard lock(notifierMutex_);
        running_ = false;
    }
    notifierWake_.notify_all();
}

bool PCMRenderEngine::schedule(std::span<const float> interleaved, std::uint64_t tag) {
    if (interleaved.size() % format_.channels != 0)
        throw std::invalid_argument("a scheduled buffer must hold whole frames");
    if (failure_.load(std::memory_order_acquire) != 0) return false;
    // Bounding the buffers in flight keeps both queues from overflowing: the
    // writer hands every buffer it takes to the done queue.
    if (inFlight_.load(std::memory_order_acquire) >= kMaxQueuedBuffers) return false;
    auto buffer = std::make_unique<Buffer>();
    buffer->samples.assign(interleaved.begin(), interleaved.end());
    buffer->frames = static_cast<std::int64_t>(interleaved.size() / format_.channels);
    buffer->tag = tag;
    buffer->epoch = flushEpoch_.load(std::memory_order_acquire);
    // Copied before the push, because the notifier may delete the buffer as soon as the writer has
    // passed it on.
    const auto frames = buffer->frames;
    // Counted before the push for the same reason: the matching decrement could otherwise come
    // first and wrap the unsigned counter.
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    if (!pending_->push(buffer.get())) {
        inFlight_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    buffer.release();
    scheduled_.fetch_add(frames, std::memory_order_acq_rel);
    return true;
}

void PCMRenderEngine::flush() noexcept {
    // While the engine runs this is enough: the writer retires buffers of an older epoch when it
    // next starts a period.
    flushEpoch_.fetch_add(1, std::memory_order_acq_rel);
    if (!running_.load()) discardQueued();
}

std::int64_t PCMRenderEngine::queuedFrames() const noexcept {
    // schedule() adds its frames after the push, so retired_ can briefly be ahead; the clamp
    // reports that as 0.
    return std::max<std::int64_t>(0, scheduled_.load(std::memory_order_acquire) - retired_.load(std::memory_order_acquire));
}

// Pops from both rings in the consumer's place, so the writer and the notifier must have ended
// first.
void PCMRenderEngine::discardQueued() noexcept {
    for (auto* queue : {pending_.get(), done_.get()}) {
        while (Buffer* buffer = queue->pop()) {
            retired_.fetch_add(buffer->frames);
            inFlight_.fetch_sub(1);
            delete buffer;
        }
    }
}

void PCMRenderEngine::writerLoop(std::stop_token stop) noexcept {
    const std::size_t channels = format_.channels;
    const std::size_t frameBytes = pcmBytes(channels, format_.sampleFormat);
    const std::size_t periodFrames = format_.periodFrames;
    // A quarter of a period in microseconds, at least 1 ms: 1024 frames at 48000 Hz give 5333. The
    // inner maximum avoids dividing by a zero rate.
    const auto idleWait = std::chrono::microseconds(
        std::max<std::int64_t>(1000, 250'000LL * static_cast<std::int64_t>(periodFrames) / std::max<std::uint32_t>(format_.sampleRate, 1)));
    Buffer* current = nullptr;
    std::size_t offset = 0;  // frames of `current` already taken
    bool wasPlaying = false;
    // Hands a stale or cut-off buffer to the notifier to free, marked so that no callback is made
    // for it.
    auto retire = [this](Buffer* buffer) noexcept {
        buffer->discarded = true;
        // The done queue holds at most as many buffers as were scheduled.
        done_->push(buffer);
    };

    while (!stop.stop_requested()) {
        const std::uint64_t epoch = flushEpoch_.load(std::memory_order_acquire);
        // Less-than, not unequal: a buffer scheduled after a newer flush can carry a higher epoch
        // than the one just read, and it must be kept.
        if (current && current->epoch < epoch) {
            retire(current);
            current = nullptr;
        }
        // `current` and `offset` stay as they are during a pause, so playback resumes at the exact
        // frame where it left off.
        if (paused_.load(std::memory_order_acquire)) {
            std::memset(period_.data(), 0, period_.size());
            if (const long result = sink_->write(period_.data(), periodFrames); result < 0) {
                failure_.store(result, std::memory_order_release);
                break;
            }
            continue;
        }
        const float volume = volume_.load(std::memory_order_acquire);
        const std::int64_t renderedBefore = rendered_.load(std::memory_order_relaxed);
        std::size_t filled = 0;
        while (filled < periodFrames) {
            if (!current) {
                current = pending_->pop();
                if (!current) break;
                offset = 0;
                if (current->epoch < epoch) {
                    retire(current);
                    current = nullptr;
                    continue;
                }
            }
            // Limited by the room left in the period and the rest of the buffer: with a 512-frame
            // period, buffers of 300 and 400 frames give 300, then 212, and leave 188 for the next
            // pass.
            const std::size_t take =
                std::min(periodFrames - filled, static_cast<std::size_t>(current->frames) - offset);
            const float* source = current->samples.data() + offset * channels;
            std::uint8_t* target = period_.data() + filled * frameBytes;
            if (volume == 1.0f) {
                convertFloatToPcm(source, take * channels, format_.sampleFormat, target);
            } else {
                for (std::size_t i = 0; i < take * channels; ++i) scratch_[i] = source[i] * volume;
                convertFloatToPcm(scratch_.data(), take * channels, format_.sampleFormat, target);
            }
            filled += take;
            offset += take;
            if (offset == static_cast<std::size_t>(current->frames)) {
                // The buffer is passed on before its last frames are written, so the notifier
                // holds it until rendered_ gets here: 10000 frames rendered before and an end 300
                // frames into this period give 10300.
                current->endPosition = renderedBefore + static_cast<std::int64_t>(filled);
                done_->push(current);
                current = nullptr;
            }
        }
        if (filled == 0) {
            // Counts a dry spell once, however many passes it lasts, because wasPlaying stays
            // false until audio is written again.
            if (wasPlaying) underruns_.fetch_add(1, std::memory_order_relaxed);
            wasPlaying = false;
            std::this_thread::sleep_for(idleWait);
            continue;
        }
        wasPlaying = true;
        // Only the frames there are: padding a short period with silence
        // would put a gap inside the music when the next buffer arrives late.
        const long result = sink_->write(period_.data(), filled);
        if (result < 0) {
            failure_.store(result, std::memory_order_release);
            break;
        }
        rendered_.fetch_add(static_cast<std::int64_t>(filled), std::memory_order_release);
    }
    if (current) retire(current);
    // A failure is reported at once, not at the notifier's next tick; the
    // writer is leaving, so the wake-up's internal lock costs no deadline.
    if (failure_.load(std::memory_order_acquire) != 0) notifierWake_.notify_all();
}

void PCMRenderEngine::notifierLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(notifierMutex_);
            notifierWake_.wait_for(lock, stop, kNotifierTick, [this] {
                return !failureReported_ && failure_.load(std::memory_order_acquire) != 0;
            });
        }
        const std::int64_t rendered = rendered_.load(std::memory_order_acquire);
        while (Buffer* buffer = done_->front()) {
            // Buffers arrive in scheduling order, so the first one not fully written ends the
            // pass. Discarded ones have no valid end position and go at once.
            if (!buffer->discarded && buffer->endPosition > rendered) break;
            done_->pop();
            const std::int64_t frames = buffer->frames;
            if (!buffer->discarded && onRendered_) onRendered_(buffer->tag, frames);
            delete buffer;
            inFlight_.fetch_sub(1, std::memory_order_acq_rel);
            // Raised after the callback has returned, so waitUntilIdle() does not see the frames
            // as done while they are still being reported.
            retired_.fetch_add(frames, std::memory_order_acq_rel);
        }
        const long failure = failure_.load(std::memory_order_acquire);
        if (failure != 0 && !failureReported_) {
            failureReported_ = true;
            if (onFailure_) onFailure_(failure);
        }
        // Wakes waitUntilIdle(). retired_ changes without the mutex, so a waiter could miss one
        // wake-up; repeating it on each pass makes up for that.
        notifierWake_.notify_all();
    }
}

void PCMRenderEngine::waitUntilIdle() {
    std::unique_lock lock(notifierMutex_);
    notifierWake_.wait(lock, [this] {
        // A stopped or failed engine consumes nothing more, so waiting for the counters alone
        // might never end.
        return !running_.load() || failure_.load() != 0 ||
               retired_.load(std::memory_order_acquire) >= scheduled_.load(std::memory_order_acquire);
    });
}

std::optional<std::uint32_t> outputUnitDeviceID(const PCMRenderEngine* engine) noexcept {
    if (!engine || engine->boundDevice() == audio::kNoDevice) return std::nullopt;
    return engine->boundDevice();
}

}  // namespace nadrel
