#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"
#include "SorvanCore/DoP/SVCoreReferenceDoPPacker.hpp"
#include "SorvanCore/Output/PlaybackTransportPolicyEngine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sorvan {
namespace {

// What a DoP 1.1 receiver makes of each packer's first word. The standard
// puts the marker in bits 23-16 of the 24-bit sample and the earlier DSD byte
// (its most significant bit the oldest) in bits 15-8, the later one in bits
// 7-0. The receiver reads the bytes as the PCM format the route was opened
// with: 24-bit little-endian, 24-bit big-endian, or 32-bit little-endian with
// the 24 bits low or high.

enum class Wire { le24, be24, le32Low, le32High };

std::uint32_t sample(const std::uint8_t* b, Wire wire) {
    switch (wire) {
        case Wire::le24: return b[0] | (b[1] << 8) | (b[2] << 16);
        case Wire::be24: return (b[0] << 16) | (b[1] << 8) | b[2];
        case Wire::le32Low: return b[0] | (b[1] << 8) | (b[2] << 16);
        case Wire::le32High: return b[1] | (b[2] << 8) | (b[3] << 16);
    }
    return 0;
}

constexpr std::uint8_t kEarlier = 0x96;  // 1001 0110
constexpr std::uint8_t kLater = 0x3C;    // 0011 1100

std::vector<std::uint8_t> packer24LE(const std::vector<std::vector<std::uint8_t>>& channels,
                                     SVCoreReferenceDoPPacker::PayloadByteOrder order) {
    SVCoreReferenceDoPPacker packer;
    return packer.pack(channels, SVCoreReferenceDoPPacker::TransportMode::packed24LEInterleaved, order)
        .value()
        .payloads.at(0);
}

TEST(DoPWireOrder, WhichPackerOrdersMeetTheStandard) {
    const std::vector<std::vector<std::uint8_t>> channels{{kEarlier, kLater}};
    using Mode = SVCoreReferenceDoPPacker::TransportMode;
    using Order = SVCoreReferenceDoPPacker::PayloadByteOrder;
    struct Row {
        const char* name;
        Mode mode;
        Order order;
        Wire wire;
        bool earlierInBits15To8;
    };
    const Row rows[] = {
        {"24-bit BE planar, chronological", Mode::packed24BEPlanar, Order::chronological, Wire::be24, true},
        {"24-bit BE planar, swapped", Mode::packed24BEPlanar, Order::swapped, Wire::be24, false},
        {"24-bit LE interleaved, chronological", Mode::packed24LEInterleaved, Order::chronological, Wire::le24, false},
        {"24-bit LE interleaved, swapped", Mode::packed24LEInterleaved, Order::swapped, Wire::le24, true},
        {"32-bit LE low, chronological", Mode::int32LEInterleavedAlignedLow, Order::chronological, Wire::le32Low,
         false},
        {"32-bit LE low, swapped", Mode::int32LEInterleavedAlignedLow, Order::swapped, Wire::le32Low, true},
        {"32-bit LE high, chronological", Mode::int32LEInterleavedAlignedHigh, Order::chronological, Wire::le32High,
         false},
        {"32-bit LE high, swapped", Mode::int32LEInterleavedAlignedHigh, Order::swapped, Wire::le32High, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SVCoreReferenceDoPPacker packer;
        packer.resetPreviewLog();
        const auto chunk = packer.pack(channels, row.mode, row.order);
        ASSERT_TRUE(chunk);
        const std::uint32_t word = sample(chunk->payloads.at(0).data(), row.wire);
        EXPECT_EQ(word >> 16, 0x05u) << "marker in bits 23-16";
        EXPECT_EQ(((word >> 8) & 0xFF) == kEarlier, row.earlierInBits15To8);
        EXPECT_EQ(((word & 0xFF) == kEarlier), !row.earlierInBits15To8);
    }

    // The frame packer writes [later, earlier, marker]: read as the 24-bit
    // little-endian words its output is named for, the marker is in bits
    // 23-16 and the earlier byte in bits 15-8, so a path that sends these
    // bytes unchanged hands the DAC each pair of DSD bytes in time order.
    const auto frames = SVCoreDoPFramePacker::pack(channels, {}, {}, 2822400);
    ASSERT_EQ(frames.frameCount, 1);
    const std::uint32_t word = sample(frames.interleaved24BitLittleEndianPCM.data(), Wire::le24);
    EXPECT_EQ(word >> 16, 0x05u);
    EXPECT_EQ((word >> 8) & 0xFF, kEarlier);
    EXPECT_EQ(word & 0xFF, kLater);
    EXPECT_EQ(frames.interleaved24BitLittleEndianPCM,
              packer24LE(channels, SVCoreReferenceDoPPacker::PayloadByteOrder::swapped))
        << "the frame packer agrees with the conformant reference layout";
    EXPECT_EQ(frames.carrierSampleRate,
              PlaybackTransportPolicyEngine::decide(
                  {true, 2822400, {"u", "U", AudioRouteKind::usbDAC, {false, true, 384000, {}, true, true, {}}}, true,
                   true, true})
                  .targetDoPCarrierSampleRate)
        << "the policy's carrier and the packer's carrier agree";
}

}  // namespace
}  // namespace sorvan
