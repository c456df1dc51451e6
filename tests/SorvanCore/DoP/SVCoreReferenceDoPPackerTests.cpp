/*
 * Checks how raw one-bit payload bytes are packed into DoP samples for each transport mode and
 * payload byte order. A packer takes two payload bytes per channel for each frame, adds a marker
 * byte and remembers the next marker, so results depend on earlier calls to the same object. The
 * tests compare exact output bytes, follow the marker through refused and successful calls,
 * capture the one-time log preview and check the text forms of the options.
 */
#include "SorvanCore/DoP/SVCoreReferenceDoPPacker.hpp"

#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mode = SVCoreReferenceDoPPacker::TransportMode;
using Order = SVCoreReferenceDoPPacker::PayloadByteOrder;

// Two payload bytes per channel make exactly one frame, so a successful call flips the marker
// once.
const std::vector<Bytes> kStereoOneFrame{{0x11, 0x22}, {0x33, 0x44}};

TEST(SVCoreReferenceDoPPacker, EveryModeAndOrderMatchesItsVector) {
    struct Row {
        const char* name;
        Mode mode;
        Order order;
        std::vector<Bytes> payloads;
    };
    // Swapping exchanges the two payload bytes and leaves marker and padding in place.
    // Little-endian modes put the marker after the payload, and the big-endian mode puts it first.
    // Aligned low pads with a zero after the marker, aligned high with a zero before the payload.
    // Interleaved modes return one payload, while the planar mode returns one per channel.
    const Row rows[] = {
        {"24 le chronological", Mode::packed24LEInterleaved, Order::chronological,
         {{0x11, 0x22, 0x05, 0x33, 0x44, 0x05}}},
        {"24 le swapped", Mode::packed24LEInterleaved, Order::swapped, {{0x22, 0x11, 0x05, 0x44, 0x33, 0x05}}},
        {"24 be planar chronological", Mode::packed24BEPlanar, Order::chronological,
         {{0x05, 0x11, 0x22}, {0x05, 0x33, 0x44}}},
        {"24 be planar swapped", Mode::packed24BEPlanar, Order::swapped, {{0x05, 0x22, 0x11}, {0x05, 0x44, 0x33}}},
        {"32 low chronological", Mode::int32LEInterleavedAlignedLow, Order::chronological,
         {{0x11, 0x22, 0x05, 0x00, 0x33, 0x44, 0x05, 0x00}}},
        {"32 low swapped", Mode::int32LEInterleavedAlignedLow, Order::swapped,
         {{0x22, 0x11, 0x05, 0x00, 0x44, 0x33, 0x05, 0x00}}},
        {"32 high chronological", Mode::int32LEInterleavedAlignedHigh, Order::chronological,
         {{0x00, 0x11, 0x22, 0x05, 0x00, 0x33, 0x44, 0x05}}},
        {"32 high swapped", Mode::int32LEInterleavedAlignedHigh, Order::swapped,
         {{0x00, 0x22, 0x11, 0x05, 0x00, 0x44, 0x33, 0x05}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new packer for every row makes each one start at marker 05; a shared one would
        // alternate from row to row.
        SVCoreReferenceDoPPacker packer;
        const auto chunk = packer.pack(kStereoOneFrame, row.mode, row.order);
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(chunk->payloads, row.payloads);
        EXPECT_EQ(chunk->frameCount, 1);
        EXPECT_EQ(chunk->nextMarker, SVCoreDoPMarker::markerFA);
        EXPECT_EQ(packer.nextMarker(), SVCoreDoPMarker::markerFA);
        // The total covers all returned payloads: 6 bytes in both 24-bit layouts, even when split
        // over two planes, and 8 in the 32-bit ones.
        std::int64_t total = 0;
        for (const auto& payload : row.payloads) total += static_cast<std::int64_t>(payload.size());
        EXPECT_EQ(chunk->totalByteCount(), total);
    }
}

TEST(SVCoreReferenceDoPPacker, MarkerContinuesAcrossCallsAndShortInputChangesNothing) {
    SVCoreReferenceDoPPacker packer;
    (void)packer.pack(kStereoOneFrame, Mode::packed24LEInterleaved, Order::chronological);
    // No channels, or a shortest channel with under 2 bytes, yields no frame. The marker stays at
    // FA from the first call, so a refused call does not break the alternation.
    EXPECT_EQ(packer.pack({}, Mode::packed24LEInterleaved, Order::chronological), std::nullopt);
    EXPECT_EQ(packer.pack(std::vector<Bytes>{{0x01}, {0x02, 0x03}}, Mode::packed24LEInterleaved,
                          Order::chronological),
              std::nullopt);
    EXPECT_EQ(packer.nextMarker(), SVCoreDoPMarker::markerFA);

    // Three frames, 5 and 6 bytes: the longer channel's extra bytes are not packed.
    const auto chunk = packer.pack(std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}},
                                   Mode::int32LEInterleavedAlignedLow, Order::chronological);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->frameCount, 3);
    // The shorter channel decides: 6 bytes make 3 frames, and the value 7 in the first channel is
    // dropped. Markers run FA, 05, FA from the state left above, so the next one is 05.
    const Bytes expected{1, 2, 0xFA, 0, 8, 9, 0xFA, 0, 3, 4, 0x05, 0, 10, 11, 0x05, 0, 5, 6, 0xFA, 0, 12, 13, 0xFA, 0};
    EXPECT_EQ(chunk->payloads, std::vector<Bytes>{expected});
    EXPECT_EQ(chunk->nextMarker, SVCoreDoPMarker::marker05);
}

TEST(SVCoreReferenceDoPPacker, PreviewIsLoggedOnceForPlanarAnd32BitModes) {
    // Has to exist before the first pack() call, since it collects the lines logged while it is
    // alive.
    nadrel::log::ScopedCapture capture;
    SVCoreReferenceDoPPacker packer;
    (void)packer.pack(kStereoOneFrame, Mode::packed24LEInterleaved, Order::chronological);
    EXPECT_TRUE(capture.lines().empty());
    // The packed 24-bit interleaved mode neither logs nor uses up the single preview, so the
    // planar call that follows still gets it.
    EXPECT_FALSE(packer.loggedPreview());

    (void)packer.pack(kStereoOneFrame, Mode::packed24BEPlanar, Order::swapped);
    (void)packer.pack(kStereoOneFrame, Mode::int32LEInterleavedAlignedHigh, Order::chronological);
    // Two eligible calls give one line, from the first of them. It shows marker FA because the
    // silent call before it had already used 05.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0],
              "[REF-DOP][PACK] mode=packed24-be-planar payloadOrder=swapped frames=1 ch0=FA 22 11 ch1=FA 44 33");
    const auto entries = capture.sink().entries();
    EXPECT_EQ(entries[0].subsystem, "SorvanCore");
    EXPECT_EQ(entries[0].category, "ReferenceDoP");
    EXPECT_EQ(entries[0].level, nadrel::log::LogLevel::info);

    // Allows another preview but does not restart the markers. Three single-frame calls came
    // before, so the next line begins with FA.
    packer.resetPreviewLog();
    // Twenty bytes make 10 frames, but the text reports and prints 4, at 4 bytes each.
    const std::vector<Bytes> long32{Bytes(20, 0xAB)};
    (void)packer.pack(long32, Mode::int32LEInterleavedAlignedHigh, Order::chronological);
    ASSERT_EQ(capture.lines().size(), 2u);
    // 16 bytes for one channel; frames are capped at 4 in the text.
    EXPECT_EQ(capture.lines()[1],
              "[REF-DOP][PACK] mode=int32-le-interleaved-aligned-high payloadOrder=chronological frames=4 "
              "bytes=00 AB AB FA 00 AB AB 05 00 AB AB FA 00 AB AB 05");
}

TEST(SVCoreReferenceDoPPacker, RawTextsRoundTrip) {
    for (const auto mode : {Mode::packed24BEPlanar, Mode::packed24LEInterleaved, Mode::int32LEInterleavedAlignedLow,
                            Mode::int32LEInterleavedAlignedHigh}) {
        // The conversion to JSON and rawText() have to agree on the same string, because stored
        // values are read back by that text.
        const nadrel::json::Json json = mode;
        EXPECT_EQ(json.get<std::string>(), SVCoreReferenceDoPPacker::rawText(mode));
        EXPECT_EQ(json.get<Mode>(), mode);
    }
    // Texts must match completely, including case; a near miss gives no value instead of falling
    // back to a default.
    EXPECT_EQ(SVCoreReferenceDoPPacker::transportModeFromRawText("packed24-le"), std::nullopt);
    EXPECT_EQ(SVCoreReferenceDoPPacker::payloadByteOrderFromRawText("swapped"), Order::swapped);
    EXPECT_EQ(SVCoreReferenceDoPPacker::payloadByteOrderFromRawText("Swapped"), std::nullopt);
}

}  // namespace
}  // namespace sorvan
