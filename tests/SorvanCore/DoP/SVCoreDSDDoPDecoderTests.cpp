/*
 * Decodes small DSF and DFF files of random bytes to DoP and checks both the chunks passed to the
 * handler and the report returned at the end. The expected bytes come from one call of the frame
 * packer on the same channel data, so the tests cover how the decoder splits, counts and reports
 * rather than the packing itself. Marker state goes in as an argument and comes back as
 * finalState, which is how one file continues the alternation of another. The last tests cover
 * errors and a reader that has already been moved.
 */
#include "SorvanCore/DoP/SVCoreDSDDoPDecoder.hpp"

#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "tests/SorvanCore/DoP/DoPTestFiles.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvan {
namespace {

using namespace sorvan::testing;

// Keeps the chunks both separately and joined, so that a test can check the boundaries or ignore
// them. The handler captures this, so the object must stay alive and in place until the decode
// returns.
struct Collected {
    std::vector<SVCoreDoPEncodedChunk> chunks;
    Bytes all;
    SVCoreDSDDoPDecoder::ChunkHandler handler() {
        return [this](const SVCoreDoPEncodedChunk& chunk) {
            chunks.push_back(chunk);
            all.insert(all.end(), chunk.interleaved24BitLittleEndianPCM.begin(),
                       chunk.interleaved24BitLittleEndianPCM.end());
        };
    }
};

class DoPDecoderTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and dsf is written from both folder
    // and stereo, so it has to come after them.
    TempFolder folder;
    // 3 × 512 + 100 bytes per channel: three full chunks of 256 frames and
    // one of 50.
    std::vector<Bytes> stereo = randomChannels(2, 3 * 512 + 100, 21);
    DoPFixture dsf = writeDsf(folder, "s.dsf", stereo);
};

TEST_F(DoPDecoderTest, OptionsRaiseSmallFlushCountsButDecodeAsStored) {
    // The constructor lifts 10 to the minimum of 256 and leaves 1000 alone.
    EXPECT_EQ(SVCoreDSDDoPDecodeOptions(10).flushFrameCount, 256);
    EXPECT_EQ(SVCoreDSDDoPDecodeOptions(1000, true).flushFrameCount, 1000);
    // Decoding from JSON bypasses that minimum: a stored 10 stays 10.
    const auto decoded = nadrel::json::decode<SVCoreDSDDoPDecodeOptions>(
        nadrel::json::parse(R"({"flushFrameCount":10,"strictChannelAlignment":true})"));
    EXPECT_EQ(decoded.flushFrameCount, 10);
    EXPECT_TRUE(decoded.strictChannelAlignment);
    EXPECT_EQ(nadrel::json::dump(nadrel::json::Json(SVCoreDSDDoPDecodeOptions(300))),
              R"({"flushFrameCount":300,"strictChannelAlignment":false})");
}

TEST_F(DoPDecoderTest, EmitsFlushSizedChunksAndAShorterLastOne) {
    Collected collected;
    // Without source info the decoder has to find it itself; the report must then equal what the
    // fixture wrote. The requested 10 frames act as 256.
    const auto report = SVCoreDSDDoPDecoder::decode(dsf.path, std::nullopt, SVCoreDSDDoPDecodeOptions(10), {},
                                                    nullptr, collected.handler());
    std::vector<std::int64_t> frames;
    for (const auto& chunk : collected.chunks) frames.push_back(chunk.frameCount);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{256, 256, 256, 50}));
    EXPECT_EQ(report.encodedFrameCount, 818);
    // A frame carries 16 DSD bits per channel, so 2,822,400 / 16 gives 176,400.
    EXPECT_EQ(report.carrierSampleRate, 176'400);
    EXPECT_EQ(report.sourceInfo, dsf.info);
    EXPECT_EQ(report.options, SVCoreDSDDoPDecodeOptions(256));
    // The chunks together are the whole file packed in one piece.
    const auto whole = SVCoreDoPFramePacker::pack(stereo, {}, {true}, 2'822'400);
    EXPECT_EQ(collected.all, whole.interleaved24BitLittleEndianPCM);
    EXPECT_EQ(report.finalState, whole.nextState);
}

TEST_F(DoPDecoderTest, OddLastByteIsLostAndDiagnosticsTrackOffsets) {
    auto odd = stereo;
    // A frame takes two bytes per channel, so byte 1637 has no partner and the count stays at 818
    // frames.
    for (auto& channel : odd) channel.push_back(0x5A);  // 1637 bytes per channel
    const auto dff = writeDff(folder, "odd.dff", odd);
    Collected collected;
    std::vector<SVCoreDoPChunkDiagnostic> diagnostics;
    const auto report = SVCoreDSDDoPDecoder::decode(
        dff.path, dff.info, SVCoreDSDDoPDecodeOptions(256, true), {SVCoreDoPMarker::markerFA},
        [&](const SVCoreDoPChunkDiagnostic& diagnostic) { diagnostics.push_back(diagnostic); }, collected.handler());
    EXPECT_EQ(report.encodedFrameCount, 818);
    // Must hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(diagnostics.size(), collected.chunks.size());
    std::int64_t before = 0;
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        SCOPED_TRACE(i);
        // The offset counts bytes, two per frame, so the four chunks start at 0, 512, 1024 and
        // 1536.
        EXPECT_EQ(diagnostics[i].sourceByteOffsetPerChannel, 2 * before);
        EXPECT_EQ(diagnostics[i].rawChannelByteStreams, diagnostics[i].normalizedChannelByteStreams);
        EXPECT_EQ(diagnostics[i].encodedChunk, collected.chunks[i]);
        // The last slice runs from byte 1536 up to 1636, so the added 0x5A must not show up in the
        // diagnostic either.
        EXPECT_EQ(diagnostics[i].normalizedChannelByteStreams[0],
                  slice(stereo[0], static_cast<std::size_t>(2 * before),
                        static_cast<std::size_t>(2 * (before + collected.chunks[i].frameCount))));
        before += collected.chunks[i].frameCount;
    }
    // Each sample is three bytes with the marker last, hence index 2.
    EXPECT_EQ(collected.all[2], 0xFA) << "the first frame takes the initial marker";
}

TEST_F(DoPDecoderTest, MarkerAlternationContinuesAcrossFiles) {
    // 257 frames (odd, so the second file starts on 0xFA), then 4 frames.
    const auto first = writeDff(folder, "first.dff", randomChannels(2, 2 * 257, 3));
    const auto second = writeDff(folder, "second.dff", randomChannels(2, 8, 8));
    Collected collected;
    const auto a = SVCoreDSDDoPDecoder::decode(first.path, first.info, SVCoreDSDDoPDecodeOptions(), {}, nullptr,
                                               collected.handler());
    EXPECT_EQ(a.finalState.nextMarker, SVCoreDoPMarker::markerFA);
    // Passing the first file's final state is what keeps the alternation going: frame 256 carries
    // 0x05 and frame 257 must carry 0xFA. A default state would repeat 0x05 at the join.
    const auto b = SVCoreDSDDoPDecoder::decode(second.path, second.info, SVCoreDSDDoPDecodeOptions(), a.finalState,
                                               nullptr, collected.handler());
    const std::size_t totalFrames = static_cast<std::size_t>(a.encodedFrameCount + b.encodedFrameCount);
    ASSERT_EQ(collected.all.size(), totalFrames * 6);
    for (std::size_t frame = 0; frame < totalFrames; ++frame) {
        // A stereo frame is six bytes, with the markers of its two channels at offsets 2 and 5;
        // both must be equal.
        const std::uint8_t expected = frame % 2 == 0 ? 0x05 : 0xFA;
        ASSERT_EQ(collected.all[frame * 6 + 2], expected) << frame;
        ASSERT_EQ(collected.all[frame * 6 + 5], expected) << frame;
    }
}

TEST_F(DoPDecoderTest, FailuresEndTheDecode) {
    // A rate without carrier fails before the (missing) file is opened.
    auto info = dsf.info;
    info.sampleRate = 44'100;
    try {
        (void)SVCoreDSDDoPDecoder::decode(folder / "missing.dsf", info, SVCoreDSDDoPDecodeOptions(), {}, nullptr,
                                          [](const SVCoreDoPEncodedChunk&) {});
        ADD_FAILURE() << "decoded without a carrier";
    } catch (const SVCoreDoPFramePackerError& error) {
        EXPECT_EQ(error.errorCase(), SVCoreDoPFramePackerError::Case::unsupportedSourceSampleRate);
        EXPECT_EQ(error.rate(), 44'100);
    }
    // With a usable rate the same missing path gives the decoder's own error type, which shows
    // that the packer error above came from the rate check.
    EXPECT_THROW((void)SVCoreDSDDoPDecoder::decode(folder / "missing.dsf", dsf.info, SVCoreDSDDoPDecodeOptions(), {},
                                                   nullptr, [](const SVCoreDoPEncodedChunk&) {}),
                 SVCoreDSDDecoderError);

    int calls = 0;
    // An exception from the handler reaches the caller with its type intact, and no further chunk
    // is delivered after it.
    EXPECT_THROW((void)SVCoreDSDDoPDecoder::decode(dsf.path, std::nullopt, SVCoreDSDDoPDecodeOptions(), {}, nullptr,
                                                   [&](const SVCoreDoPEncodedChunk&) {
                                                       if (++calls == 2) throw std::runtime_error("sink full");
                                                   }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);

    // A description that disagrees with the reader about the channel count.
    SVCoreCanonicalDSDReader reader(dsf.path, dsf.info);
    auto wrong = SVCoreCanonicalDSDSourceDescription::make(dsf.path);
    // The reader still delivers two channels, so the mismatch shows up only between its buffers
    // and this description.
    wrong.sourceInfo.channels = 3;
    try {
        (void)SVCoreDSDDoPDecoder::decode(reader, wrong, SVCoreDSDDoPDecodeOptions(), {}, nullptr,
                                          [](const SVCoreDoPEncodedChunk&) {});
        ADD_FAILURE() << "wrong buffer count accepted";
    } catch (const SVCoreDSDDecoderError& error) {
        EXPECT_EQ(error.description(), "Invalid DSD header");
    }
}

TEST_F(DoPDecoderTest, ReaderFormContinuesFromTheReadersPosition) {
    SVCoreCanonicalDSDReader reader(dsf.path, dsf.info);
    const auto description = SVCoreCanonicalDSDSourceDescription::make(dsf.path);
    reader.seek(300);  // byte 600 of every channel
    Collected collected;
    const auto result = SVCoreDSDDoPDecoder::decode(reader, description, SVCoreDSDDoPDecodeOptions(), {}, nullptr,
                                                    collected.handler());
    // Only the frames from the seek position onwards count: 518 of the 818.
    EXPECT_EQ(result.encodedFrameCount, 818 - 300);
    const auto expected =
        SVCoreDoPFramePacker::pack(std::vector<Bytes>{slice(stereo[0], 600, 1636), slice(stereo[1], 600, 1636)}, {},
                                   {}, 2'822'400);
    EXPECT_EQ(collected.all, expected.interleaved24BitLittleEndianPCM);
    EXPECT_EQ(reader.readCanonicalBytes(2), std::nullopt) << "the reader is left at the end, open";
}

}  // namespace
}  // namespace sorvan
