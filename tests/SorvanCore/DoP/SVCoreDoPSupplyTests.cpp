/*
 * Tests the byte path of DoP playback: a bounded ring, the mute frames that stand in for missing
 * audio, and a supply controller that adds start and drain states, watermarks and counters to
 * buffered bytes. The global allocation operators are replaced by counting versions with
 * per-thread counters. The stress test joins the pieces: a producer writes a computable stream
 * while a consumer checks it and fills short reads with mute frames. Completion has to be marked
 * after the last write, because the consumer runs until the supply is drained.
 */
#include "SorvanCore/DoP/SVCoreAudioRingBuffer.hpp"
#include "SorvanCore/DoP/SVCoreDoPMuteFrameStrategy.hpp"
#include "SorvanCore/DoP/SVCoreDoPPlaybackSupplyController.hpp"
#include "tests/SorvanCore/AllocationProbe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <new>
#include <array>
#include <random>
#include <thread>

// Counts allocations made on the calling thread, so a test can show that
// the real-time consumer path never allocates. Replacing the global
// operators affects the whole test program; they only count and forward.
namespace {
// Thread-local, so one thread's count is not disturbed by allocations on another. The value must
// therefore be read on the thread being measured.
thread_local std::int64_t tAllocationCount = 0;
thread_local std::size_t tLargestAllocation = 0;
}

namespace sorvan::testing {
// These accessors have external linkage, unlike the counters, so other test sources in the program
// can reach them. Both act on the calling thread's value.
void resetLargestAllocation() noexcept { tLargestAllocation = 0; }
std::size_t largestAllocation() noexcept { return tLargestAllocation; }
}  // namespace sorvan::testing

void* operator new(std::size_t size) {
    ++tAllocationCount;
    if (size > tLargestAllocation) tLargestAllocation = size;
    // malloc(0) may return null, which would look like a failed allocation here, so a zero-byte
    // request asks for 1 byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Every form is replaced: a form left to the sanitizer's own allocator would
// hand out memory that our delete then frees with free(), which AddressSanitizer
// reports as a mismatch (std::stable_sort uses the nothrow form).
void* operator new[](std::size_t size) { return ::operator new(size); }
// Raises the count but leaves the largest size alone, and reports failure by returning null
// instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++tAllocationCount;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// GCC cannot see that the replaced operator new above allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace sorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Treats count as an upper limit: the buffer starts at that size and shrinks to what read()
// returned, so comparing the result checks the length and the contents of a short read together.
Bytes readAll(SVCoreAudioRingBuffer& ring, std::int64_t count) {
    Bytes out(static_cast<std::size_t>(count));
    out.resize(static_cast<std::size_t>(ring.read(out.data(), count)));
    return out;
}

TEST(SVCoreAudioRingBuffer, WrapsAroundTheEndOfItsStorage) {
    SVCoreAudioRingBuffer ring(8);
    // Six bytes in and four out leave 2 stored and 6 free, with the next write at offset 6 of 8.
    // The following 5-byte write therefore has to split, and the 7-byte read has to join the two
    // parts again.
    EXPECT_EQ(ring.write(Bytes{1, 2, 3, 4, 5, 6}), 6);
    EXPECT_EQ(readAll(ring, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ring.availableToWrite(), 6);
    EXPECT_EQ(ring.write(Bytes{7, 8, 9, 10, 11}), 5) << "2 bytes before the end, 3 from the start";
    EXPECT_EQ(ring.availableToRead(), 7);
    EXPECT_EQ(readAll(ring, 7), (Bytes{5, 6, 7, 8, 9, 10, 11}));
    // Reading an empty ring returns 0 bytes; it neither waits nor reports an error.
    EXPECT_EQ(readAll(ring, 1), Bytes{});
}

TEST(SVCoreAudioRingBuffer, StoresOnlyWhatFitsAndClampsItsCapacity) {
    SVCoreAudioRingBuffer ring(8);
    // A write that is too large is cut rather than refused: 8 of 10 bytes are stored. Callers have
    // to use the returned count to find what is left, as the stress test's producer does.
    EXPECT_EQ(ring.write(Bytes(10, 0xAA)), 8);
    EXPECT_EQ(ring.write(Bytes{1}), 0);
    EXPECT_EQ(ring.write(Bytes{}), 0);
    std::uint8_t sink[4];
    EXPECT_EQ(ring.read(sink, 0), 0);
    EXPECT_EQ(ring.read(sink, -3), 0);
    ring.reset();
    EXPECT_EQ(ring.availableToRead(), 0);
    EXPECT_EQ(ring.availableToWrite(), 8);

    // Capacities below 1 are raised to 1, so even a ring built from 0 or -5 can hold a byte.
    for (const std::int64_t capacity : {0, -5, 1}) {
        SVCoreAudioRingBuffer tiny(capacity);
        EXPECT_EQ(tiny.capacity(), 1) << capacity;
        EXPECT_EQ(tiny.write(Bytes{9, 9}), 1);
    }
}

TEST(SVCoreDoPMuteFrameStrategy, WritesIdleWordsUnderAlternatingMarkers) {
    Bytes out(16, 0xEE);
    // Two frames of two channels at 4 bytes a sample fill the 16 bytes. Both channels of a frame
    // share a marker, which flips between frames: 05, then FA, and so back to 05 as the returned
    // next marker. With false the zero byte comes last in each sample; with true, as in the next
    // call, it comes first.
    const auto next = SVCoreDoPMuteFrameStrategy::fillMuteFrames(out.data(), 2, 2, false, SVCoreDoPMarker::marker05);
    EXPECT_EQ(out, (Bytes{0x69, 0x69, 0x05, 0x00, 0x69, 0x69, 0x05, 0x00, 0x69, 0x69, 0xFA, 0x00, 0x69, 0x69, 0xFA,
                          0x00}));
    EXPECT_EQ(next, SVCoreDoPMarker::marker05);

    EXPECT_EQ(SVCoreDoPMuteFrameStrategy::muteFrame(2, true, SVCoreDoPMarker::markerFA),
              (Bytes{0x00, 0x69, 0x69, 0xFA, 0x00, 0x69, 0x69, 0xFA}));
    EXPECT_TRUE(SVCoreDoPMuteFrameStrategy::muteFrame(0, true, SVCoreDoPMarker::markerFA).empty());

    // Either a zero frame count or a zero channel count writes nothing and hands the marker back
    // unchanged. Three frames would otherwise flip it an odd number of times, so the second call
    // shows that the channel count matters too.
    Bytes untouched(4, 0xEE);
    EXPECT_EQ(SVCoreDoPMuteFrameStrategy::fillMuteFrames(untouched.data(), 0, 1, true, SVCoreDoPMarker::markerFA),
              SVCoreDoPMarker::markerFA);
    EXPECT_EQ(SVCoreDoPMuteFrameStrategy::fillMuteFrames(untouched.data(), 3, 0, true, SVCoreDoPMarker::markerFA),
              SVCoreDoPMarker::markerFA);
    EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

// Sizes are settled in order, as later values depend on earlier ones: capacity is at least 1 and
// startup lies between 1 and capacity. A default low watermark is half of startup, rounded down
// but at least 1, so startup 3 gives 1. A default high watermark is three quarters of capacity,
// yet not below startup: capacity 10 with startup 10 gives 10, not 7. Explicit watermarks are
// clamped to capacity, and high is raised to low when it lies below it.
TEST(SVCoreDoPPlaybackSupplyConfiguration, NormalisesSizesAndWatermarks) {
    struct Row {
        const char* name;
        std::int64_t capacity, startup;
        std::optional<std::int64_t> low, high;
        std::int64_t expectedCapacity, expectedStartup, expectedLow, expectedHigh;
    };
    const Row rows[] = {
        {"defaults", 1000, 300, {}, {}, 1000, 300, 150, 750},
        {"startup equals capacity", 100, 100, {}, {}, 100, 100, 50, 100},
        {"all zero", 0, 0, {}, {}, 1, 1, 1, 1},
        {"startup above capacity", 10, 50, {}, {}, 10, 10, 5, 10},
        {"small startup", 100, 3, {}, {}, 100, 3, 1, 75},
        {"low above high", 1000, 300, 800, 400, 1000, 300, 800, 800},
        {"watermarks beyond capacity", 100, 10, 500, 900, 100, 10, 100, 100},
        {"negative low", 100, 10, -4, {}, 100, 10, 1, 75},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SVCoreDoPPlaybackSupplyConfiguration config(row.capacity, row.startup, row.low, row.high);
        EXPECT_EQ(config.capacityBytes, row.expectedCapacity);
        EXPECT_EQ(config.startupBufferBytes, row.expectedStartup);
        EXPECT_EQ(config.lowWatermarkBytes, row.expectedLow);
        EXPECT_EQ(config.highWatermarkBytes, row.expectedHigh);
    }
}

TEST(SVCoreDoPPlaybackSupplyController, CountsUnderrunsShortagesAndCrossings) {
    // The arguments are capacity 200, startup 80, low watermark 40 and high watermark 150. The
    // fill then runs 0, 60, 160, 30, 60, 0, 10, 0, which is what the expected counters below are
    // derived from.
    SVCoreDoPPlaybackSupplyController supply({200, 80, 40, 150});
    EXPECT_EQ(supply.telemetrySnapshot().minimumObservedBufferedBytes, 0) << "fresh: the current fill";
    EXPECT_FALSE(supply.isReadyToStart());

    EXPECT_EQ(supply.write(Bytes(60, 1), Bytes{0xAA, 0xBB}), 60);
    EXPECT_FALSE(supply.isReadyToStart());
    // Passing no tail leaves the stored one in place, so the check after the empty write still
    // finds the tail from the first write.
    EXPECT_EQ(supply.write(Bytes(100, 2)), 100);
    EXPECT_TRUE(supply.isReadyToStart());
    EXPECT_EQ(supply.write(Bytes{}, Bytes{0xCC}), 0);
    EXPECT_EQ(supply.tailFrame(), (Bytes{0xAA, 0xBB})) << "only a write that stored something keeps its tail";

    Bytes out(200);
    EXPECT_EQ(supply.read(out.data(), 130), 130);
    // A zero-length read is not counted: the three reads expected below are those of 130, 60 and
    // 10 bytes. The empty write is left out of the write count in the same way.
    EXPECT_EQ(supply.read(out.data(), 0), 0);
    EXPECT_EQ(supply.write(Bytes(30, 3)), 30);
    // Asks for 100 with 60 stored, giving one underrun and a shortage of 40. The drop from 60 to 0
    // is also the second low watermark crossing.
    EXPECT_EQ(supply.read(out.data(), 100), 60);
    auto snapshot = supply.telemetrySnapshot();
    EXPECT_EQ(snapshot.underrunCount, 1);
    EXPECT_EQ(snapshot.lastConsumerShortageBytes, 40);
    EXPECT_EQ(supply.write(Bytes(10, 4)), 10);
    // A read that is met in full sets the last shortage back to 0 but keeps the underrun count.
    EXPECT_EQ(supply.read(out.data(), 10), 10);
    // Counts of zero or less are ignored, so the total ends at 7 rather than 5.
    supply.recordFillFrames(0);
    supply.recordFillFrames(-2);
    supply.recordFillFrames(7);

    snapshot = supply.telemetrySnapshot();
    SVCoreDoPPlaybackTelemetrySnapshot expected;
    expected.capacityBytes = 200;
    expected.startupBufferBytes = 80;
    expected.lowWatermarkBytes = 40;
    expected.highWatermarkBytes = 150;
    expected.availableBytes = 0;
    expected.minimumObservedBufferedBytes = 0;
    expected.maximumObservedBufferedBytes = 160;
    expected.producerWriteCount = 4;
    expected.consumerReadCount = 3;
    expected.totalBytesWritten = 200;
    expected.totalBytesRead = 200;
    expected.underrunCount = 1;
    expected.fillFrameCount = 7;
    expected.lowWatermarkCrossings = 2;  // 160 -> 30, then 10 -> 0 does not cross (10 is not above 40)
    expected.highWatermarkCrossings = 1; // 60 -> 160
    expected.lastConsumerShortageBytes = 0;
    EXPECT_EQ(snapshot, expected);
}

TEST(SVCoreDoPPlaybackSupplyController, CompletionFailureAndReset) {
    SVCoreDoPPlaybackSupplyController supply({100, 50});
    // Failing also marks the supply completed. Nothing is buffered, so it counts as drained at
    // once.
    supply.fail("decoder stopped");
    EXPECT_TRUE(supply.isReadyToStart()) << "a failure starts the consumer so it can see it";
    EXPECT_TRUE(supply.isDrained());
    EXPECT_EQ(supply.failureDescription(), "decoder stopped");
    supply.fail(std::nullopt);
    EXPECT_EQ(supply.failureDescription(), std::nullopt);
    // Completed, empty and without a failure text is not ready. A consumer loop therefore has to
    // test isDrained() as well, or it would wait for a start that does not come.
    EXPECT_FALSE(supply.isReadyToStart());
    EXPECT_TRUE(supply.telemetrySnapshot().completed) << "clearing the text leaves completion";

    supply.reset();
    EXPECT_FALSE(supply.isDrained());
    EXPECT_EQ(supply.write(Bytes(10, 1), Bytes{1, 2, 3}), 10);
    EXPECT_FALSE(supply.isReadyToStart());
    supply.markCompleted();
    // Completion lifts the startup threshold: 10 bytes are enough here although 50 are configured.
    // Without that, a stream shorter than the threshold would not start.
    EXPECT_TRUE(supply.isReadyToStart()) << "completed with data";
    EXPECT_FALSE(supply.isDrained());
    Bytes out(10);
    EXPECT_EQ(supply.read(out.data(), 10), 10);
    EXPECT_TRUE(supply.isDrained());

    supply.reset();
    // Comparing with a newly built controller covers the counters, the completion flag and the
    // observed extremes in one step. The tail is not part of the snapshot comparison, so it is
    // checked separately.
    const auto fresh = SVCoreDoPPlaybackSupplyController({100, 50}).telemetrySnapshot();
    EXPECT_EQ(supply.telemetrySnapshot(), fresh);
    EXPECT_TRUE(supply.tailFrame().empty());
}

// One producer and one real-time style consumer move a long pseudo-random
// stream through a small ring in uneven pieces. Every byte must arrive once,
// in order; the consumer must not allocate. Meant to run under TSan too.
TEST(SVCoreDoPPlaybackSupplyController, ProducerConsumerStressKeepsEveryByteInOrder) {
    constexpr std::int64_t kTotal = 3'000'000;
    constexpr std::int64_t kChannels = 2;
    // Each byte depends on its index alone, so both threads can compute it without sharing a
    // buffer. The unsigned product wraps by definition, and its top byte is kept.
    auto streamByte = [](std::int64_t i) {
        auto x = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint8_t>(x >> 56);
    };
    // 4099 is 3 more than a multiple of 8, so the end of the storage can fall inside an 8-byte
    // frame.
    SVCoreDoPPlaybackSupplyController supply({4099, 1024});
    std::latch start(2);
    // Either side gives up when the other stops moving, so a lost byte or a
    // stuck ring fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::atomic<bool> gaveUp{false};
    // Called where a side made no progress, so a pass that moves all it asked for skips the clock.
    // The deadline is fixed for the whole run, and setting gaveUp ends both loops.
    const auto tooLong = [&] {
        if (std::chrono::steady_clock::now() < deadline) return false;
        gaveUp = true;
        return true;
    };

    std::thread producer([&] {
        std::mt19937 random(2024);
        Bytes piece;
        std::int64_t next = 0;
        start.arrive_and_wait();
        while (next < kTotal && !gaveUp) {
            // Pieces are 1 to 1500 bytes, cut at the end so that the stream stops exactly at
            // kTotal.
            const auto size = std::min<std::int64_t>(1 + static_cast<std::int64_t>(random() % 1500), kTotal - next);
            piece.resize(static_cast<std::size_t>(size));
            for (std::int64_t i = 0; i < size; ++i) piece[static_cast<std::size_t>(i)] = streamByte(next + i);
            // The tail is the stream's last frame up to the end of this piece,
            // whatever part of the piece a partial write leaves for later.
            std::array<std::uint8_t, 8> tail{};
            // Early pieces may leave fewer than 8 bytes of stream: a first piece of 3 gives a
            // 3-byte tail. With next 1000 and size 200, the tail is bytes 1192 to 1199.
            const auto tailLength = std::min<std::int64_t>(8, next + size);
            for (std::int64_t i = 0; i < tailLength; ++i)
                tail[static_cast<std::size_t>(i)] = streamByte(next + size - tailLength + i);
            const std::span<const std::uint8_t> tailFrame(tail.data(), static_cast<std::size_t>(tailLength));
            std::span<const std::uint8_t> rest(piece);
            while (!rest.empty() && !gaveUp) {
                const auto stored = supply.write(rest, tailFrame);
                // A partial write leaves the remainder in rest for the next pass. When the ring is
                // full, stored is 0, rest stays the same and the thread yields to the consumer.
                rest = rest.subspan(static_cast<std::size_t>(stored));
                if (stored == 0 && !tooLong()) std::this_thread::yield();
            }
            next += size;
        }
        // Has to follow the last write. The final bytes may number fewer than the 1024 startup
        // threshold, and completion is what lets the consumer take them and then see the supply as
        // drained.
        supply.markCompleted();
    });

    // Everything the consumer needs is allocated before it starts.
    std::vector<std::uint8_t> output(8 * 600);
    std::int64_t received = 0;
    std::int64_t mismatches = 0;
    // Starts at -1 so that a measurement that was never taken fails the comparison with 0. This
    // and the two counters above are written by the consumer and read after join(), so they need
    // no atomics.
    std::int64_t consumerAllocations = -1;
    SVCoreDoPMarker fillMarker = SVCoreDoPMarker::marker05;
    std::thread consumer([&] {
        std::mt19937 random(77);
        start.arrive_and_wait();
        // Taken after the latch, on the consumer's own thread, so thread start-up is left out of
        // the difference.
        const auto before = tAllocationCount;
        while (!supply.isDrained() && !gaveUp) {
            if (!supply.isReadyToStart()) {
                if (!tooLong()) std::this_thread::yield();
                continue;
            }
            const auto frames = 1 + static_cast<std::int64_t>(random() % 600);
            const auto wanted = frames * kChannels * 4;
            const auto got = supply.read(output.data(), wanted);
            // Mismatches are counted rather than asserted here, which keeps test framework calls
            // out of the measured loop.
            for (std::int64_t i = 0; i < got; ++i)
                mismatches += output[static_cast<std::size_t>(i)] != streamByte(received + i);
            received += got;
            if (got < wanted) {
                // Whole mute frames after the partial one, as a render
                // callback would substitute them.
                const auto fillFrames = (wanted - got) / (kChannels * 4);
                // With wanted 80 and got 53, 27 bytes are missing: three whole frames are written
                // from offset 56, and bytes 53 to 55 keep their old contents. The marker is
                // carried into the next fill so that it goes on alternating.
                fillMarker = SVCoreDoPMuteFrameStrategy::fillMuteFrames(
                    output.data() + (wanted - fillFrames * kChannels * 4), fillFrames, kChannels, false, fillMarker);
                supply.recordFillFrames(fillFrames);
                if (!tooLong()) std::this_thread::yield();
            }
        }
        consumerAllocations = tAllocationCount - before;
    });
    producer.join();
    consumer.join();

    EXPECT_FALSE(gaveUp.load()) << "the stream stopped moving";
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(consumerAllocations, 0) << "the consumer path allocated";
    const auto snapshot = supply.telemetrySnapshot();
    EXPECT_EQ(snapshot.totalBytesWritten, kTotal);
    EXPECT_EQ(snapshot.totalBytesRead, kTotal);
    EXPECT_LE(snapshot.maximumObservedBufferedBytes, 4099);
    EXPECT_TRUE(supply.isDrained());
    EXPECT_EQ(supply.tailFrame().size(), 8u);
}

TEST(SVCoreDoPPlaybackSupplyController, AllocationCounterSeesAllocations) {
    // Guards the no-allocation check above against a counter that never moves.
    static void* volatile allocated = nullptr;
    // A difference is used because the test framework may already have allocated on this thread.
    const auto before = tAllocationCount;
    allocated = ::operator new(16);  // a direct call, which the optimiser may not elide
    ::operator delete(allocated);
    EXPECT_EQ(tAllocationCount - before, 1);
}

}  // namespace
}  // namespace sorvan
