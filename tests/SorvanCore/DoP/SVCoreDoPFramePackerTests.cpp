/*
 * Checks how DSD bytes are packed into 24-bit DoP samples, by comparing the output with byte
 * sequences written out by hand. Tables of rows cover carrier rates, layouts and error texts.
 * Other tests pass the returned state into the next call to show that packing in pieces equals
 * packing at once. The rest covers the marker's toggling, its JSON form and the number text used
 * in error messages.
 */
#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace sorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SVCoreDoPFramePacker, CarrierRatesFollowTheTableWithinOneHertz) {
    struct Row {
        const char* name;
        double dsdRate;
        // Empty means that the rate has no carrier, which is different from a carrier of zero.
        std::optional<double> carrier;
    };
    // The carrier is the nominal DSD rate divided by 16, not the given rate divided by 16:
    // 2,822,401 still gives exactly 176,400. One hertz off is accepted, two are not. NaN compares
    // false with everything and must end up without a carrier.
    const Row rows[] = {
        {"DSD64", 2'822'400, 176'400},
        {"DSD64 plus 1 Hz", 2'822'401, 176'400},
        {"DSD64 minus 1 Hz", 2'822'399, 176'400},
        {"DSD64 plus 2 Hz", 2'822'402, std::nullopt},
        {"DSD128", 5'644'800, 352'800},
        {"DSD256", 11'289'600, 705'600},
        {"DSD512", 22'579'200, 1'411'200},
        {"DSD64 48k", 3'072'000, 192'000},
        {"DSD128 48k", 6'144'000, 384'000},
        {"DSD256 48k", 12'288'000, 768'000},
        {"DSD512 48k plus half", 24'576'000.5, 1'536'000},
        {"DSD1024", 45'158'400, std::nullopt},
        {"PCM rate", 44'100, std::nullopt},
        {"zero", 0, std::nullopt},
        {"negative", -2'822'400, std::nullopt},
        {"nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SVCoreDoPFramePacker::carrierSampleRate(row.dsdRate), row.carrier);
    }
}

TEST(SVCoreDoPFramePacker, PacksTheDocumentedLayouts) {
    // channels holds one byte stream per channel, earliest byte first, and next is the marker
    // expected after the last packed frame.
    struct Row {
        const char* name;
        std::vector<Bytes> channels;
        SVCoreDoPMarker start;
        Bytes expected;
        std::int64_t frames;
        SVCoreDoPMarker next;
    };
    // Each sample is the marker, the earlier byte and the later byte from high to low, stored in
    // little-endian order. So 0x11, 0x22 with marker 0x05 form 0x051122 and are written as 22 11
    // 05. All channels of a frame share one marker, which changes from frame to frame.
    const Row rows[] = {
        {"mono two frames", {{0x11, 0x22, 0x33, 0x44}}, SVCoreDoPMarker::marker05,
         {0x22, 0x11, 0x05, 0x44, 0x33, 0xFA}, 2, SVCoreDoPMarker::marker05},
        {"stereo one frame from FA", {{0x11, 0x22}, {0x33, 0x44}}, SVCoreDoPMarker::markerFA,
         {0x22, 0x11, 0xFA, 0x44, 0x33, 0xFA}, 1, SVCoreDoPMarker::marker05},
        {"three channels two frames", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, SVCoreDoPMarker::marker05,
         {2, 1, 0x05, 6, 5, 0x05, 10, 9, 0x05, 4, 3, 0xFA, 8, 7, 0xFA, 12, 11, 0xFA}, 2, SVCoreDoPMarker::marker05},
        {"odd last byte dropped", {{0x11, 0x22, 0x33}}, SVCoreDoPMarker::marker05, {0x22, 0x11, 0x05}, 1,
         SVCoreDoPMarker::markerFA},
        {"single byte per channel", {{0x11}, {0x22}}, SVCoreDoPMarker::markerFA, {}, 0, SVCoreDoPMarker::markerFA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto chunk = SVCoreDoPFramePacker::pack(row.channels, {row.start}, {}, 2'822'400);
        EXPECT_EQ(chunk.interleaved24BitLittleEndianPCM, row.expected);
        // A single byte per channel makes no frame. That is a valid empty result, and the marker
        // stays at 0xFA because nothing was sent with it.
        EXPECT_EQ(chunk.frameCount, row.frames);
        EXPECT_EQ(chunk.channels, static_cast<std::int64_t>(row.channels.size()));
        EXPECT_EQ(chunk.carrierSampleRate, 176'400);
        EXPECT_EQ(chunk.nextState.nextMarker, row.next);
    }
}

TEST(SVCoreDoPFramePacker, UnequalChannelsPackTheShortestUnlessStrict) {
    const std::vector<Bytes> channels{{1, 2, 3, 4, 5}, {6, 7, 8, 9}};
    // The shorter channel has 4 bytes, which make 2 frames, and 2 frames of 2 channels at 3 bytes
    // give 12. The fifth byte of the first channel is dropped.
    const auto loose = SVCoreDoPFramePacker::pack(channels, {}, {false}, 5'644'800);
    EXPECT_EQ(loose.frameCount, 2);
    EXPECT_EQ(loose.interleaved24BitLittleEndianPCM.size(), 12u);
    EXPECT_EQ(loose.carrierSampleRate, 352'800);

    try {
        (void)SVCoreDoPFramePacker::pack(channels, {}, {true}, 5'644'800);
        FAIL() << "strict alignment accepted unequal channels";
    } catch (const SVCoreDoPFramePackerError& error) {
        EXPECT_EQ(error.errorCase(), SVCoreDoPFramePackerError::Case::channelLengthMismatch);
        // The first channel sets the expected length, and the channel that differs supplies the
        // actual one.
        EXPECT_EQ(error.expected(), 5);
        EXPECT_EQ(error.actual(), 4);
        EXPECT_EQ(error.description(), "DoP channel byte stream length mismatch. expected=5, actual=4");
    }
}

TEST(SVCoreDoPFramePacker, FailuresComeInCheckOrderWithTheirTexts) {
    struct Row {
        const char* name;
        std::vector<Bytes> channels;
        double rate;
        bool strict;
        SVCoreDoPFramePackerError::Case expectedCase;
        std::string text;
    };
    // The first two rows break two rules at once, so the reported case shows the order: channels
    // present, then rate, then equal lengths. The rate text keeps its fraction, even when that is
    // .0.
    const Row rows[] = {
        {"empty list before bad rate", {}, 44'100, true, SVCoreDoPFramePackerError::Case::noChannels,
         "No DSD channel data provided for DoP encoding."},
        {"bad rate before mismatch", {{1, 2, 3}, {1}}, 44'100, true,
         SVCoreDoPFramePackerError::Case::unsupportedSourceSampleRate,
         "Unsupported DSD sample rate for DoP carrier mapping: 44100.0"},
        {"fractional rate", {{1, 2}}, 2'822'402.5, false, SVCoreDoPFramePackerError::Case::unsupportedSourceSampleRate,
         "Unsupported DSD sample rate for DoP carrier mapping: 2822402.5"},
        {"zero rate", {{1, 2}}, 0, false, SVCoreDoPFramePackerError::Case::unsupportedSourceSampleRate,
         "Unsupported DSD sample rate for DoP carrier mapping: 0.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)SVCoreDoPFramePacker::pack(row.channels, {}, {row.strict}, row.rate);
            ADD_FAILURE() << "packing succeeded";
        } catch (const SVCoreDoPFramePackerError& error) {
            EXPECT_EQ(error.errorCase(), row.expectedCase);
            EXPECT_EQ(error.description(), row.text);
        }
    }
    // The error is built directly here, as this only concerns the wording and the order of its
    // three numbers.
    EXPECT_EQ(SVCoreDoPFramePackerError::channelIndexOutOfBounds(0, 0, 7).description(),
              "DoP channel index out of bounds. channel=0, requestedOffset=0, count=7");
}

TEST(SVCoreDoPFramePacker, ChunkedPackingContinuesTheMarkerAlternation) {
    // 509 bytes per channel (prime), packed in one piece and in uneven even
    // pieces (including empty ones): the output must be identical.
    std::mt19937 random(1234);
    // 508 bytes make 254 frames, an even number, so the marker ends where it began.
    std::vector<Bytes> channels(2, Bytes(508));
    for (auto& channel : channels)
        for (auto& byte : channel) byte = static_cast<std::uint8_t>(random());

    const auto whole = SVCoreDoPFramePacker::pack(channels, {}, {true}, 2'822'400);
    Bytes pieced;
    SVCoreDoPEncodeState state;
    // The sizes are even because pack drops an odd last byte instead of carrying it over. Those of
    // 2, 6 and 34 bytes hold 1, 3 and 17 frames, so the marker flips between pieces. The zeros
    // check that an empty piece leaves it alone.
    const std::size_t pieceSizes[] = {2, 0, 6, 34, 0, 100, 12, 2, 352};
    std::size_t offset = 0;
    for (const auto size : pieceSizes) {
        std::vector<Bytes> piece;
        for (const auto& channel : channels)
            piece.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(offset),
                               channel.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const auto chunk = SVCoreDoPFramePacker::pack(piece, state, {true}, 2'822'400);
        pieced.insert(pieced.end(), chunk.interleaved24BitLittleEndianPCM.begin(),
                      chunk.interleaved24BitLittleEndianPCM.end());
        // The next piece must start from this state; with a default one it would start on 0x05
        // again, wrong after an odd number of frames.
        state = chunk.nextState;
        offset += size;
    }
    // Guards the table: the sizes have to add up to the full input, or the comparison below would
    // fail for the wrong reason.
    ASSERT_EQ(offset, 508u);
    EXPECT_EQ(pieced, whole.interleaved24BitLittleEndianPCM);
    EXPECT_EQ(state, whole.nextState);
    for (std::size_t frame = 0; frame < 254; ++frame) {
        const std::uint8_t expected = frame % 2 == 0 ? 0x05 : 0xFA;
        ASSERT_EQ(pieced[frame * 6 + 2], expected) << "frame " << frame;
        ASSERT_EQ(pieced[frame * 6 + 5], expected) << "frame " << frame;
    }
}

TEST(SVCoreDoPEncodeState, AdvanceTogglesOnlyForOddPositiveCounts) {
    // Negative counts must not toggle. In C++ -3 % 2 is -1, so a plain test for a nonzero
    // remainder would wrongly treat -3 as odd frames sent.
    const std::pair<std::int64_t, SVCoreDoPMarker> rows[] = {
        {3, SVCoreDoPMarker::markerFA}, {1, SVCoreDoPMarker::markerFA}, {4, SVCoreDoPMarker::marker05},
        {0, SVCoreDoPMarker::marker05}, {-1, SVCoreDoPMarker::marker05}, {-3, SVCoreDoPMarker::marker05}};
    for (const auto& [frames, expected] : rows) {
        SCOPED_TRACE(frames);
        // A fresh state for each row starts on 0x05, so the rows do not affect each other.
        SVCoreDoPEncodeState state;
        state.advance(frames);
        EXPECT_EQ(state.nextMarker, expected);
    }
}

TEST(SVCoreDoPMarker, CodingUsesRawValues) {
    EXPECT_EQ(doPMarkerFromRawValue(0x05), SVCoreDoPMarker::marker05);
    EXPECT_EQ(doPMarkerFromRawValue(0xFA), SVCoreDoPMarker::markerFA);
    // Bytes other than the two markers give an empty result, not a default marker.
    EXPECT_EQ(doPMarkerFromRawValue(0x06), std::nullopt);
    EXPECT_EQ(toggled(SVCoreDoPMarker::markerFA), SVCoreDoPMarker::marker05);

    const SVCoreDoPEncodeState state{SVCoreDoPMarker::markerFA};
    const nadrel::json::Json json = state;
    // JSON stores the marker as a decimal number, so 0xFA appears as 250.
    EXPECT_EQ(nadrel::json::dump(json), R"({"nextMarker":250})");
    EXPECT_EQ(nadrel::json::decode<SVCoreDoPEncodeState>(json), state);
    // When decoding, an unknown number is an error, so stored state cannot bring in a third
    // marker.
    EXPECT_THROW((void)nadrel::json::decode<SVCoreDoPEncodeState>(nadrel::json::parse(R"({"nextMarker":7})")),
                 nadrel::json::DecodingError);

    const nadrel::json::Json options = SVCoreDoPPackerOptions{true};
    EXPECT_EQ(nadrel::json::dump(options), R"({"strictChannelAlignment":true})");
    EXPECT_EQ(nadrel::json::decode<SVCoreDoPPackerOptions>(options), SVCoreDoPPackerOptions{true});
}

TEST(SVCoreDoPFramePacker, DoubleTextMatchesTheUsualDescription) {
    // Whole numbers keep a .0, while very large and very small ones switch to an exponent of at
    // least two digits, without .0. Error messages show rates in this form, as in 44100.0.
    const std::pair<double, const char*> rows[] = {
        {44100.0, "44100.0"}, {2822402.5, "2822402.5"}, {-1.0, "-1.0"}, {0.1, "0.1"},
        {1e16, "1e+16"},      {1e-5, "1e-05"},         {std::nan(""), "nan"}};
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(defaultDoubleText(value), text);
    }
}

}  // namespace
}  // namespace sorvan
