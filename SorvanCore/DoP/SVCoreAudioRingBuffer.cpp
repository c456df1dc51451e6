/*
 * Moves bytes through the ring with at most two copies per call: one up to the end of the storage
 * and, when the data wraps, one from its start. Each side loads its own counter relaxed, since no
 * other thread changes it during use.
 */
#include "SorvanCore/DoP/SVCoreAudioRingBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace sorvan {

// capacity_ is declared first, so the allocation sees the corrected value, which also keeps the
// modulo below from dividing by zero.
SVCoreAudioRingBuffer::SVCoreAudioRingBuffer(std::int64_t capacity)
    : capacity_(capacity < 2 ? 1 : capacity),
      storage_(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity_))) {}

std::int64_t SVCoreAudioRingBuffer::availableToRead() const noexcept {
    // The read counter is loaded first: in the other order, both sides could advance between the
    // loads and make the difference negative.
    const auto read = readIndex_.load(std::memory_order_acquire);
    const auto written = writeIndex_.load(std::memory_order_acquire);
    return std::max<std::int64_t>(written - read, 0);
}

std::int64_t SVCoreAudioRingBuffer::availableToWrite() const noexcept {
    return capacity_ - availableToRead();
}

std::int64_t SVCoreAudioRingBuffer::write(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return 0;
    const auto written = writeIndex_.load(std::memory_order_relaxed);
    // Acquire: the reader has finished copying out every byte it counted, so
    // that room may be overwritten.
    const auto read = readIndex_.load(std::memory_order_acquire);
    const auto room = std::max<std::int64_t>(capacity_ - std::max<std::int64_t>(written - read, 0), 0);
    const auto n = std::min(room, static_cast<std::int64_t>(bytes.size()));
    if (n == 0) return 0;

    const auto start = written % capacity_;
    // With capacity 8, written 14 and read 10, five offered bytes find room for four: two go to
    // positions 6 and 7, two to positions 0 and 1, and the counter becomes 18.
    const auto firstPart = std::min(n, capacity_ - start);
    std::memcpy(storage_.get() + start, bytes.data(), static_cast<std::size_t>(firstPart));
    if (n > firstPart) std::memcpy(storage_.get(), bytes.data() + firstPart, static_cast<std::size_t>(n - firstPart));
    writeIndex_.store(written + n, std::memory_order_release);
    return n;
}

std::int64_t SVCoreAudioRingBuffer::read(std::uint8_t* destination, std::int64_t count) noexcept {
    if (count < 1) return 0;
    const auto read = readIndex_.load(std::memory_order_relaxed);
    const auto written = writeIndex_.load(std::memory_order_acquire);
    const auto buffered = written - read;
    if (buffered <= 0) return 0;
    // The destination needs room for this many bytes, which is never more than count.
    const auto n = std::min(buffered, count);

    const auto start = read % capacity_;
    const auto firstPart = std::min(n, capacity_ - start);
    std::memcpy(destination, storage_.get() + start, static_cast<std::size_t>(firstPart));
    if (n > firstPart) std::memcpy(destination + firstPart, storage_.get(), static_cast<std::size_t>(n - firstPart));
    readIndex_.store(read + n, std::memory_order_release);
    return n;
}

// Between the two stores the old write counter stands against a read counter of 0, so a running
// reader could take stale bytes as new.
void SVCoreAudioRingBuffer::reset() noexcept {
    readIndex_.store(0, std::memory_order_release);
    writeIndex_.store(0, std::memory_order_release);
}

}  // namespace sorvan
