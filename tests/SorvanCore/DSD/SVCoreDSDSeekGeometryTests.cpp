#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSDSeekGeometry.hpp"
#include "SorvanCore/DSD/SVCoreDSFBlockReader.hpp"
#include "tests/SorvanCore/AllocationProbe.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/MemoryByteSource.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

using Position = std::optional<SVCoreDSDStartPosition>;
using namespace std::chrono_literals;

SVCoreDSDSourceInfo dsfInfo(std::uint64_t sampleCount, std::int64_t channels = 2) {
    const std::uint64_t bytes = sampleCount / 8;
    const std::uint64_t groups = (bytes + 4095) / 4096;
    return {SVCoreDSDContainerFormat::dsf, 2'822'400, channels, sampleCount, 92,
            groups * 4096 * static_cast<std::uint64_t>(channels), 4096, SVCoreDSDBitOrder::lsbFirst};
}

SVCoreDSDSourceInfo dffInfo(std::uint64_t sampleCount, std::int64_t channels = 2) {
    return {SVCoreDSDContainerFormat::dff, 2'822'400, channels, sampleCount, 200,
            sampleCount / 8 * static_cast<std::uint64_t>(channels), std::nullopt, SVCoreDSDBitOrder::msbFirst};
}

TEST(SVCoreDSDSeekGeometry, StartPositions) {
    const auto dsf = dsfInfo(1'000'000);  // 125,000 bytes per channel; last block partly padding
    const auto dff = dffInfo(1'000'000);
    struct Row {
        const char* name;
        Position got;
        Position expected;
    };
    const Row rows[] = {
        {"DSF sample 0", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{0}, dsf),
         SVCoreDSDStartPosition{92, 0, 1'000'000}},
        {"DSF sample 100000", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{100'000}, dsf),
         SVCoreDSDStartPosition{24'668, 1'696, 1'000'000 - 98'304}},
        {"DSF last sample", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{999'999}, dsf),
         SVCoreDSDStartPosition{92 + 30 * 4096 * 2, 999'999 - 30 * 4096 * 8, 1'000'000 - 30 * 4096 * 8}},
        {"DSF sample count", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{1'000'000}, dsf), std::nullopt},
        {"DFF sample 100003", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{100'003}, dff),
         SVCoreDSDStartPosition{200 + 25'000, 3, 1'000'000 - 100'000}},
        {"DFF inside a byte", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{8 * 77 + 5}, dff),
         SVCoreDSDStartPosition{200 + 2 * 77, 5, 1'000'000 - 8 * 77}},
        {"DFF past the end", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{1'000'000}, dff), std::nullopt},
        {"fewer than 8 samples", SVCoreDSDSeekGeometry::startPosition(std::uint64_t{0}, dffInfo(7)), std::nullopt},
        {"negative time", SVCoreDSDSeekGeometry::startPosition(-3.0s, dsf), SVCoreDSDStartPosition{92, 0, 1'000'000}},
        {"zero time", SVCoreDSDSeekGeometry::startPosition(0.0s, dff), SVCoreDSDStartPosition{200, 0, 1'000'000}},
        {"time", SVCoreDSDSeekGeometry::startPosition(std::chrono::duration<double>(100'003.5 / 2'822'400), dff),
         SVCoreDSDStartPosition{200 + 25'000, 3, 1'000'000 - 100'000}},
        {"infinite time", SVCoreDSDSeekGeometry::startPosition(std::chrono::duration<double>(INFINITY), dff),
         std::nullopt},
        {"huge time", SVCoreDSDSeekGeometry::startPosition(std::chrono::duration<double>(1e300), dff), std::nullopt},
        {"not-a-number time", SVCoreDSDSeekGeometry::startPosition(std::chrono::duration<double>(NAN), dff),
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.expected);
    }
    auto empty = dsf;
    empty.dataLength = 0;
    EXPECT_FALSE(SVCoreDSDSeekGeometry::startPosition(std::uint64_t{0}, empty));
    auto wrapping = dff;
    wrapping.dataOffset = UINT64_MAX - 10;
    EXPECT_FALSE(SVCoreDSDSeekGeometry::startPosition(std::uint64_t{800'000}, wrapping));
}

struct Collected {
    std::vector<std::vector<std::vector<std::uint8_t>>> channelData;
    std::vector<std::int64_t> raw;
};

Collected readAll(SVCoreRandomAccessByteSource& source, const SVCoreDSDSourceInfo& info,
                  std::optional<std::uint64_t> start = std::nullopt, std::optional<std::int64_t> valid = std::nullopt) {
    Collected out;
    SVCoreDSFBlockReader::read(source, info, start, valid, [&](const SVCoreDSFBlockChunk& chunk) {
        out.channelData.push_back(chunk.channelData);
        out.raw.push_back(chunk.rawBytesPerChannelChunk);
    });
    return out;
}

std::string failure(const std::function<void()>& body) {
    try {
        body();
        return "ok";
    } catch (const SVCoreDSDDecoderError& error) {
        return error.description();
    }
}

TEST(SVCoreDSFBlockReader, BuffersOnlyWhatTheFileCanSupply) {
    // 64 channels of one byte each in 1-byte blocks, then the block size
    // raised to 1 MiB: a 156-byte file declaring 64 MiB block groups.
    const std::vector<std::vector<std::uint8_t>> channels(64, std::vector<std::uint8_t>{0x69});
    auto bytes = testing::makeDsf(channels, 8, {.blockSize = 1});
    testing::setLE(bytes, 72, 1u << 20, 4);
    ASSERT_EQ(bytes.size(), 156u);
    testing::MemoryByteSource source(bytes);
    const auto info = SVCoreDSDHeaderParser::parse(source);
    ASSERT_EQ(info.channels, 64);
    ASSERT_EQ(info.dsfBlockSize, std::int64_t{1} << 20);
    testing::resetLargestAllocation();
    const auto all = readAll(source, info);
    EXPECT_LT(testing::largestAllocation(), 4096u);
    ASSERT_EQ(all.raw, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(all.channelData[0][63], (std::vector<std::uint8_t>{testing::reverseBits(0x69)}));

    // Facts from elsewhere may claim more data than the source holds.
    auto claimed = info;
    claimed.dataLength = std::uint64_t{64} << 20;
    testing::resetLargestAllocation();
    EXPECT_NO_THROW(readAll(source, claimed));
    EXPECT_LT(testing::largestAllocation(), 4096u);
}

TEST(SVCoreDSFBlockReader, DeliversGroupsWithoutPadding) {
    const std::uint64_t samples = 8 * 5000;
    const auto channels = testing::sineChannels(2, 2'822'400, samples);
    testing::MemoryByteSource source(testing::makeDsf(channels, samples));
    source.maxPiece = 1000;  // a source that answers in pieces
    const auto info = SVCoreDSDHeaderParser::parse(source);
    const auto all = readAll(source, info);
    ASSERT_EQ(all.raw, (std::vector<std::int64_t>{4096, 4096}));
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(all.channelData[0][c].size(), 4096u);
        ASSERT_EQ(all.channelData[1][c].size(), 5000u - 4096u);
        std::vector<std::uint8_t> joined = all.channelData[0][c];
        joined.insert(joined.end(), all.channelData[1][c].begin(), all.channelData[1][c].end());
        for (auto& b : joined) b = testing::reverseBits(b);  // stored least significant bit first
        EXPECT_EQ(joined, channels[c]);
    }

    const auto limited = readAll(source, info, std::nullopt, 100);
    ASSERT_EQ(limited.raw, (std::vector<std::int64_t>{4096}));
    EXPECT_EQ(limited.channelData[0][1].size(), 100u);

    const auto fromSecond = readAll(source, info, 92 + 8192);
    EXPECT_EQ(fromSecond.raw.size(), 1u);
}

TEST(SVCoreDSFBlockReader, RefusesBadRequestsAndPassesFailuresOn) {
    const std::uint64_t samples = 8 * 5000;
    testing::MemoryByteSource source(testing::makeDsf(testing::sineChannels(2, 2'822'400, samples), samples));
    const auto info = SVCoreDSDHeaderParser::parse(source);
    auto odd = info;
    odd.dataLength -= 1;  // the last group is one byte short of whole frames
    auto dff = info;
    dff.containerFormat = SVCoreDSDContainerFormat::dff;
    auto manyChannels = info;
    manyChannels.channels = 1'000'000;
    auto hugeBlock = info;
    hugeBlock.dsfBlockSize = std::int64_t{1} << 40;
    struct Row {
        const char* name;
        std::function<void()> body;
        const char* expected;
    };
    const Row rows[] = {
        {"DFF facts", [&] { readAll(source, dff); }, "Invalid DSD format"},
        {"no valid bytes", [&] { readAll(source, info, std::nullopt, 0); }, "Invalid DSD header"},
        {"start before the data", [&] { readAll(source, info, 91); }, "Invalid DSD header"},
        {"start at the end", [&] { readAll(source, info, info.dataOffset + info.dataLength); }, "Invalid DSD header"},
        {"odd group length", [&] { readAll(source, odd); }, "Invalid DSD header"},
        {"channels beyond any file", [&] { readAll(source, manyChannels); }, "Invalid DSD header"},
        {"block beyond any file", [&] { readAll(source, hugeBlock); }, "Invalid DSD header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure(row.body), row.expected);
    }

    int delivered = 0;
    struct Stop {};
    EXPECT_THROW(SVCoreDSFBlockReader::read(source, info, std::nullopt, std::nullopt,
                                            [&](const SVCoreDSFBlockChunk&) {
                                                ++delivered;
                                                throw Stop{};
                                            }),
                 Stop);
    EXPECT_EQ(delivered, 1);
    testing::MemoryByteSource failing(testing::makeDsf(testing::sineChannels(2, 2'822'400, samples), samples));
    failing.failOnRead = 0;
    EXPECT_THROW(readAll(failing, info), testing::InjectedReadFailure);
}

}  // namespace
}  // namespace sorvan
