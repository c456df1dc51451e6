#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace sorvan {

/// A lock-free byte ring for exactly one writer thread and one reader thread.
/// Each side writes only its own counter and publishes it (release) after
/// copying the bytes, and reads the other side's counter with acquire, so
/// the bytes a counter covers are always visible before the counter moves.
/// The counters count bytes ever written and read; a position in the storage
/// is a counter modulo the capacity. Neither side allocates, locks or blocks.
class SVCoreAudioRingBuffer final {
public:
    /// A capacity below 2 makes a ring of one byte. The storage is allocated
    /// once, zero-filled.
    explicit SVCoreAudioRingBuffer(std::int64_t capacity);

    SVCoreAudioRingBuffer(const SVCoreAudioRingBuffer&) = delete;
    SVCoreAudioRingBuffer& operator=(const SVCoreAudioRingBuffer&) = delete;

    std::int64_t capacity() const noexcept { return capacity_; }
    /// Bytes buffered (never below 0).
    std::int64_t availableToRead() const noexcept;
    /// Room left: capacity minus bytes buffered.
    std::int64_t availableToWrite() const noexcept;

    /// Producer side. Stores as many bytes as fit and returns their number;
    /// the caller offers the rest again later.
    std::int64_t write(std::span<const std::uint8_t> bytes) noexcept;

    /// Consumer side. Copies up to `count` buffered bytes to `destination`
    /// and returns their number (0 for a count below 1 or an empty ring).
    std::int64_t read(std::uint8_t* destination, std::int64_t count) noexcept;

    /// Both counters back to 0; only while neither side is active.
    void reset() noexcept;

private:
    std::int64_t capacity_;
    std::unique_ptr<std::uint8_t[]> storage_;
    // Separate cache lines: each is written by one side only.
    alignas(64) std::atomic<std::int64_t> readIndex_{0};
    alignas(64) std::atomic<std::int64_t> writeIndex_{0};
};

}  // namespace sorvan
