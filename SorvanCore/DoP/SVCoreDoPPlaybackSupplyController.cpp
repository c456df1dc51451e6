/*
 * Moves bytes from the producer to the consumer through the ring buffer and derives readiness and
 * drain from the fill level and two atomic flags. The producer writes, then marks completion or
 * failure; the consumer waits until ready and reads until drained. Both write and read sample the
 * level around their ring operation and pass the pair to recordLevels for crossings and extremes.
 * The flags use release and acquire because decisions rest on them, while the counters are relaxed
 * statistics.
 */
#include "SorvanCore/DoP/SVCoreDoPPlaybackSupplyController.hpp"

#include <algorithm>

namespace sorvan {

namespace {

// The floor of 1 also keeps the clamps below valid, since std::clamp needs a lower bound no
// greater than the upper one.
std::int64_t normalisedCapacity(std::int64_t capacity) { return std::max<std::int64_t>(capacity, 1); }

// Moves `target` to `value` when `better` prefers it, by
// compare-and-swap, so concurrent updates from both sides are not lost.
template <typename Better>
void updateExtreme(std::atomic<std::int64_t>& target, std::int64_t value, Better better) noexcept {
    // A failed exchange reloads `current`, so the test is repeated against the newest value and
    // the loop ends once another thread has stored an equal or better extreme.
    auto current = target.load(std::memory_order_relaxed);
    while (better(value, current) &&
           !target.compare_exchange_weak(current, value, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
}

}  // namespace

SVCoreDoPPlaybackSupplyConfiguration::SVCoreDoPPlaybackSupplyConfiguration(
    std::int64_t capacityBytesIn, std::int64_t startupBufferBytesIn, std::optional<std::int64_t> lowWatermarkBytesIn,
    std::optional<std::int64_t> highWatermarkBytesIn) {
    const std::int64_t capacity = normalisedCapacity(capacityBytesIn);
    const std::int64_t startup = std::clamp<std::int64_t>(startupBufferBytesIn, 1, capacity);
    // With capacity 1000 and startup 400 the defaults are high 750 and low 200; with startup 900
    // high becomes 900, so it does not fall below the startup size.
    std::int64_t high = highWatermarkBytesIn.value_or(std::max<std::int64_t>(startup, capacity * 3 / 4));
    std::int64_t low = lowWatermarkBytesIn.value_or(startup < 4 ? 1 : startup / 2);
    // Low is settled first because it is the floor for high: a requested low of 800 and high of
    // 500 in a capacity of 1000 both end at 800.
    low = std::clamp<std::int64_t>(low, 1, capacity);
    high = std::clamp<std::int64_t>(high, low, capacity);
    capacityBytes = capacity;
    startupBufferBytes = startup;
    lowWatermarkBytes = low;
    highWatermarkBytes = high;
}

SVCoreDoPPlaybackSupplyController::SVCoreDoPPlaybackSupplyController(
    SVCoreDoPPlaybackSupplyConfiguration configuration)
    : configuration_(configuration),
      ringBuffer_(configuration.capacityBytes),
      minimumObservedBufferedBytes_(configuration.capacityBytes) {}

std::int64_t SVCoreDoPPlaybackSupplyController::write(std::span<const std::uint8_t> bytes,
                                                      std::optional<std::span<const std::uint8_t>> tailFrame) {
    // An empty write leaves the counters, extremes and tail frame untouched.
    if (bytes.empty()) return 0;
    const auto before = bufferedBytes();
    const auto stored = ringBuffer_.write(bytes);
    // The consumer can read between the two samples, so the total below adds `stored`, not the
    // difference of the levels.
    const auto after = bufferedBytes();
    producerWriteCount_.fetch_add(1, std::memory_order_relaxed);
    totalBytesWritten_.fetch_add(stored, std::memory_order_relaxed);
    if (tailFrame && !tailFrame->empty() && stored > 0) {
        // The copy is allocated before the lock is taken and the old frame is freed after it is
        // released, so only the swap happens while readers of the tail frame are kept out.
        std::vector<std::uint8_t> copy(tailFrame->begin(), tailFrame->end());
        nadrel::MutexLock lock(tailFrameLock_);
        tailFrame_.swap(copy);
    }
    recordLevels(before, after);
    return stored;
}

void SVCoreDoPPlaybackSupplyController::markCompleted() noexcept { completed_.store(true, std::memory_order_release); }

void SVCoreDoPPlaybackSupplyController::fail(std::optional<std::string> description) {
    // Taken before the move, so the flag does not depend on the state of a moved-from optional.
    const bool present = description.has_value();
    {
        nadrel::MutexLock lock(failureLock_);
        failureDescription_ = std::move(description);
        // Set under the lock so that the flag and the text stay paired when calls to fail overlap.
        failed_.store(present, std::memory_order_release);
    }
    // Completion lets isDrained turn true once the remaining bytes are read. Clearing a failure
    // does not undo it; only reset does.
    if (present) completed_.store(true, std::memory_order_release);
}

std::int64_t SVCoreDoPPlaybackSupplyController::read(std::uint8_t* destination, std::int64_t count) noexcept {
    if (count < 1) return 0;
    const auto before = bufferedBytes();
    const auto copied = ringBuffer_.read(destination, count);
    const auto after = bufferedBytes();
    consumerReadCount_.fetch_add(1, std::memory_order_relaxed);
    totalBytesRead_.fetch_add(copied, std::memory_order_relaxed);
    // A request for 4096 bytes that gets 1000 adds one underrun and records a shortage of 3096.
    // The next full read sets the shortage back to 0 but keeps the count. Short reads after
    // completion count as well.
    if (copied < count) {
        underrunCount_.fetch_add(1, std::memory_order_relaxed);
        lastConsumerShortageBytes_.store(count - copied, std::memory_order_relaxed);
    } else {
        lastConsumerShortageBytes_.store(0, std::memory_order_relaxed);
    }
    recordLevels(before, after);
    return copied;
}

void SVCoreDoPPlaybackSupplyController::recordFillFrames(std::int64_t frames) noexcept {
    if (frames > 0) fillFrameCount_.fetch_add(frames, std::memory_order_relaxed);
}

void SVCoreDoPPlaybackSupplyController::recordLevels(std::int64_t before, std::int64_t after) noexcept {
    const auto low = configuration_.lowWatermarkBytes;
    const auto high = configuration_.highWatermarkBytes;
    // Only the step across a mark counts, and landing on it is a crossing. With low at 200, 250 to
    // 200 counts but 200 to 150 does not; with high at 750, 700 to 750 counts but 750 to 800 does
    // not.
    if (before > low && low >= after) lowWatermarkCrossings_.fetch_add(1, std::memory_order_relaxed);
    if (before < high && high <= after) highWatermarkCrossings_.fetch_add(1, std::memory_order_relaxed);
    updateExtreme(maximumObservedBufferedBytes_, after, [](auto value, auto current) { return value > current; });
    updateExtreme(minimumObservedBufferedBytes_, after, [](auto value, auto current) { return value < current; });
}

bool SVCoreDoPPlaybackSupplyController::isReadyToStart() const noexcept {
    // A failure counts as ready even with an empty buffer, so a consumer waiting for the startup
    // size is not held back by data that may not come.
    if (failed_.load(std::memory_order_acquire)) return true;
    const auto buffered = bufferedBytes();
    if (buffered >= configuration_.startupBufferBytes) return true;
    // Lets a stream shorter than the startup size begin; a completed but empty one stays not
    // ready.
    return completed_.load(std::memory_order_acquire) && buffered > 0;
}

bool SVCoreDoPPlaybackSupplyController::isDrained() const noexcept {
    // The flag must be loaded before the level. Seeing completion makes the producer's earlier
    // writes visible, so a level of 0 then means the end; in the reverse order, a last write could
    // slip in between the two tests.
    return completed_.load(std::memory_order_acquire) && bufferedBytes() == 0;
}

std::vector<std::uint8_t> SVCoreDoPPlaybackSupplyController::tailFrame() const {
    nadrel::MutexLock lock(tailFrameLock_);
    return tailFrame_;
}

std::optional<std::string> SVCoreDoPPlaybackSupplyController::failureDescription() const {
    nadrel::MutexLock lock(failureLock_);
    return failureDescription_;
}

// The values are loaded one by one, so a snapshot taken during playback is not a single instant
// and its totals may not match the level. It takes the failure lock, which keeps it off the
// real-time path.
SVCoreDoPPlaybackTelemetrySnapshot SVCoreDoPPlaybackSupplyController::telemetrySnapshot() const {
    SVCoreDoPPlaybackTelemetrySnapshot snapshot;
    snapshot.capacityBytes = configuration_.capacityBytes;
    snapshot.startupBufferBytes = configuration_.startupBufferBytes;
    snapshot.lowWatermarkBytes = configuration_.lowWatermarkBytes;
    snapshot.highWatermarkBytes = configuration_.highWatermarkBytes;
    const auto buffered = bufferedBytes();
    snapshot.availableBytes = buffered;
    // A minimum still at the capacity means nothing was observed yet; the
    // current fill is the honest answer then.
    const auto minimum = minimumObservedBufferedBytes_.load(std::memory_order_relaxed);
    snapshot.minimumObservedBufferedBytes = minimum == configuration_.capacityBytes ? buffered : minimum;
    // Including the current level covers bytes already in the ring that recordLevels has not yet
    // seen.
    snapshot.maximumObservedBufferedBytes =
        std::max(maximumObservedBufferedBytes_.load(std::memory_order_relaxed), buffered);
    snapshot.producerWriteCount = producerWriteCount_.load(std::memory_order_relaxed);
    snapshot.consumerReadCount = consumerReadCount_.load(std::memory_order_relaxed);
    snapshot.totalBytesWritten = totalBytesWritten_.load(std::memory_order_relaxed);
    snapshot.totalBytesRead = totalBytesRead_.load(std::memory_order_relaxed);
    snapshot.underrunCount = underrunCount_.load(std::memory_order_relaxed);
    snapshot.fillFrameCount = fillFrameCount_.load(std::memory_order_relaxed);
    snapshot.lowWatermarkCrossings = lowWatermarkCrossings_.load(std::memory_order_relaxed);
    snapshot.highWatermarkCrossings = highWatermarkCrossings_.load(std::memory_order_relaxed);
    snapshot.lastConsumerShortageBytes = lastConsumerShortageBytes_.load(std::memory_order_relaxed);
    snapshot.completed = completed_.load(std::memory_order_acquire);
    snapshot.failureDescription = failureDescription();
    return snapshot;
}

// Clears the separate pieces of state one after another, which is why both sides must be idle. The
// configuration stays, and the minimum returns to the capacity, its mark for nothing observed.
void SVCoreDoPPlaybackSupplyController::reset() {
    ringBuffer_.reset();
    {
        nadrel::MutexLock lock(tailFrameLock_);
        tailFrame_.clear();
    }
    {
        nadrel::MutexLock lock(failureLock_);
        failureDescription_.reset();
        failed_.store(false, std::memory_order_release);
    }
    completed_.store(false, std::memory_order_release);
    minimumObservedBufferedBytes_.store(configuration_.capacityBytes, std::memory_order_relaxed);
    for (auto* counter : {&maximumObservedBufferedBytes_, &producerWriteCount_, &consumerReadCount_,
                          &totalBytesWritten_, &totalBytesRead_, &underrunCount_, &fillFrameCount_,
                          &lowWatermarkCrossings_, &highWatermarkCrossings_, &lastConsumerShortageBytes_}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

}  // namespace sorvan
