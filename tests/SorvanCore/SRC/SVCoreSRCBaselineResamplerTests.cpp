/*
 * Exercises a streaming sample rate converter through its float and 16-bit forms. Blocks go in
 * through process or processFloat32, which return the frames whose filter support has fully
 * arrived, and a single finalize then releases the held-back tail. Because history is carried
 * between calls, a stream's output is the joined blocks plus the tail, and each stream needs its
 * own instance. The tests cover refused settings, frame counts, limiting, block splitting, channel
 * separation and tone quality.
 */
#include "SorvanCore/SRC/SVCoreSRCBaselineResampler.hpp"
#include "tests/SorvanCore/DSD/ToneFit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

namespace sorvan {
namespace {

// Fixes the filter settings so that tests vary only rates, channels and kernel length. The last
// argument leaves the cutoff ratio unset.
std::unique_ptr<SVCoreSRCBaselineResampler> kaiser(std::int64_t in, std::int64_t out, std::int64_t channels = 1,
                                                   std::int64_t taps = 224) {
    return SVCoreSRCBaselineResampler::make(in, out, channels, taps, 13.5, 0.0075, std::nullopt);
}

// The right channel is a cosine, a quarter period from the left, so swapped or mixed channels
// cannot pass unnoticed. Frame 0 holds 0 and the full amplitude.
std::vector<float> stereoTone(std::size_t frames, double rate, double frequency = 1000.0, double amplitude = 0.5) {
    std::vector<float> out(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(f) / rate;
        out[2 * f] = static_cast<float>(amplitude * std::sin(phase));
        out[2 * f + 1] = static_cast<float>(amplitude * std::cos(phase));
    }
    return out;
}

TEST(SVCoreSRCBaselineResampler, ConstructionRefusesWhatItCannotRun) {
    // A refused setting yields a null pointer. The first row differs from the next three only in
    // kernel length: 16 is accepted, while the shorter 14 and the odd 15 and 17 are not.
    struct Row {
        const char* name;
        std::int64_t in, out, channels, taps;
        bool builds;
    } rows[] = {
        {"16 taps", 48000, 44100, 2, 16, true},       {"14 taps", 48000, 44100, 2, 14, false},
        {"15 taps", 48000, 44100, 2, 15, false},      {"17 taps", 48000, 44100, 2, 17, false},
        {"input rate 0", 0, 44100, 2, 224, false},    {"output rate 0", 48000, 0, 2, 224, false},
        {"no channels", 48000, 44100, 0, 224, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SVCoreSRCBaselineResampler::make(row.in, row.out, row.channels, row.taps, 13.5, 0.0075,
                                                   std::nullopt) != nullptr,
                  row.builds);
    }
}

TEST(SVCoreSRCBaselineResampler, FilterParametersAreLimited) {
    // Out-of-range filter ratios are clamped instead of refused: the transition band to 0 through
    // 0.2, the cutoff to 0.01 through 1.
    auto low = SVCoreSRCBaselineResampler::make(48000, 48000, 1, 16, 13.5, -0.1, 0.001);
    auto high = SVCoreSRCBaselineResampler::make(48000, 48000, 1, 16, 13.5, 0.5, 1.5);
    EXPECT_EQ(low->transitionBandRatio(), 0.0);
    EXPECT_EQ(high->transitionBandRatio(), 0.2);
    EXPECT_EQ(low->cutoffRatio(), 0.01);
    EXPECT_EQ(high->cutoffRatio(), 1.0);
    // With no cutoff given, the scale follows from the clamped transition band, 1 - 0.2 = 0.8, and
    // not from the 0.5 passed in.
    EXPECT_EQ(SVCoreSRCBaselineResampler::make(48000, 48000, 1, 16, 13.5, 0.5, std::nullopt)->lowpassScale(), 0.8);
}

TEST(SVCoreSRCBaselineResampler, FrameCountsOfTheWorkedExamples) {
    // 1000 × 44100 / 48000 = 918.75 → 919 frames over the stream.
    auto down = kaiser(48000, 44100);
    std::size_t total = down->processFloat32(std::vector<float>(1000, 0.25f)).size();
    total += down->finalizeFloat32().size();
    EXPECT_EQ(total, 919u);

    // A short kernel and a large step: every frame k with 48k + 8 ≤ 12490 is
    // rendered at once, one more than the rounded total, and the flush adds none.
    auto strong = kaiser(384000, 8000, 1, 16);
    EXPECT_EQ(strong->processFloat32(std::vector<float>(12491, 0.1f)).size(), 261u);
    EXPECT_TRUE(strong->finalizeFloat32().empty());
    // 12491 / 48 is about 260.23, which rounds to 260, one below the 261 frames already delivered.
    // The flush must treat that as nothing left to add.
    EXPECT_EQ(strong->expectedOutputFrames(), 260);
    EXPECT_TRUE(strong->finalizeFloat32().empty()) << "the flush happens once";
}

TEST(SVCoreSRCBaselineResampler, FirstFrameWaitsForItsWholeSupport) {
    auto same = kaiser(48000, 48000, 1, 16);
    // Frame 0 of a 16-tap kernel reaches 8 input frames ahead, up to index 8, so eight frames give
    // nothing and the ninth releases it.
    EXPECT_TRUE(same->processFloat32(std::vector<float>(8, 0.5f)).empty());
    EXPECT_EQ(same->processFloat32(std::vector<float>(1, 0.5f)).size(), 1u);
    // A block shorter than a frame, and trailing samples, are ignored.
    auto stereo = kaiser(48000, 48000, 2, 16);
    EXPECT_TRUE(stereo->processFloat32(std::vector<float>(1, 0.5f)).empty());
    EXPECT_EQ(stereo->totalInputFrames(), 0);
    (void)stereo->processFloat32(std::vector<float>(5, 0.5f));
    // Leftover samples are dropped, not kept for the next call: 5 samples make 2 stereo frames,
    // whereas joining them to the earlier lone sample would have made 3.
    EXPECT_EQ(stereo->totalInputFrames(), 2);

    EXPECT_TRUE(kaiser(48000, 44100)->finalizeFloat32().empty()) << "no input, no tail";
    auto single = kaiser(48000, 44100);
    (void)single->processFloat32(std::vector<float>{0.5f});
    // One input frame amounts to 44100 / 48000, about 0.92 of an output frame, which rounds up to
    // 1.
    EXPECT_GE(single->finalizeFloat32().size(), 1u);
}

TEST(SVCoreSRCBaselineResampler, OutputIsLimitedAndDCGainIsOne) {
    auto r = kaiser(48000, 48000);
    std::vector<float> out = r->processFloat32(std::vector<float>(2000, 1.0f));
    for (const float v : r->finalizeFloat32()) out.push_back(v);
    ASSERT_FALSE(out.empty());
    // This bit pattern is 1 - 2^-23, two float steps below 1.0. The upper limit stays under full
    // scale, while the lower one is exactly -1.0.
    const float largest = std::bit_cast<float>(0x3F7FFFFEu);
    for (const float v : out) EXPECT_LE(v, largest);
    // Frame 1000 lies far from both ends of the 2000 inputs compared with the 112 frames the
    // kernel reaches to each side, so it shows the settled level.
    EXPECT_EQ(out[1000], largest);

    auto negative = kaiser(48000, 48000);
    const auto low = negative->processFloat32(std::vector<float>(2000, -1.5f));
    ASSERT_GT(low.size(), 1000u);
    EXPECT_EQ(low[1000], -1.0f);

    // Equal rates still filter, with unity gain at DC.
    auto dc = kaiser(48000, 48000);
    const auto settled = dc->processFloat32(std::vector<float>(2000, 0.5f));
    EXPECT_NEAR(settled[1000], 0.5f, 1e-6f);
}

TEST(SVCoreSRCBaselineResampler, SixteenBitFormConvertsBothWays) {
    auto r = kaiser(48000, 48000, 1, 16);
    std::vector<std::uint8_t> in;
    for (int i = 0; i < 400; ++i) {
        in.push_back(0x00);
        in.push_back(0x80);  // -32768
    }
    auto out = r->process(in);
    ASSERT_GE(out.size(), 200u);
    // Bytes are little-endian, two per sample, so offset 200 is sample 100. Input is scaled by
    // 32768 and output by 32767, so -32768 becomes -1.0 and returns as -32767.
    EXPECT_EQ(static_cast<std::int16_t>(out[200] | (out[201] << 8)), -32767) << "-1.0 written as -32767";

    // 32767 stays about 0.99997 after the unity-gain filter, which is above
    // the 0.9999695 threshold, so it is written as 32766; so is the limited
    // full-scale float.
    auto full = kaiser(48000, 48000, 1, 16);
    std::vector<std::uint8_t> loud;
    for (int i = 0; i < 400; ++i) {
        loud.push_back(0xFF);
        loud.push_back(0x7F);
    }
    out = full->process(loud);
    ASSERT_GE(out.size(), 402u);
    EXPECT_EQ(static_cast<std::int16_t>(out[400] | (out[401] << 8)), 32766);
    auto limited = kaiser(48000, 48000, 1, 16);
    (void)limited->processFloat32(std::vector<float>(400, 1.0f));
    // Float input can be finished in 16-bit form, as both forms share one stream. With 400 frames
    // in, only frames up to 391 had their 8 frames of lookahead, so the tail begins at frame 392.
    const auto tail = limited->finalize();
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(tail[0] | (tail[1] << 8)), 32766);
    EXPECT_TRUE(full->process({}).empty());
}

TEST(SVCoreSRCBaselineResampler, AnyBlockSplitGivesTheSameStream) {
    struct Row {
        const char* name;
        std::int64_t in, out;
    } rows[] = {{"44.1 to 48", 44100, 48000}, {"48 to 44.1", 48000, 44100}, {"96 to 44.1", 96000, 44100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto input = stereoTone(20011, static_cast<double>(row.in));
        auto whole = kaiser(row.in, row.out, 2);
        auto expected = whole->processFloat32(input);
        const auto tail = whole->finalizeFloat32();
        expected.insert(expected.end(), tail.begin(), tail.end());

        auto pieces = kaiser(row.in, row.out, 2);
        std::vector<float> got;
        // Block sizes in frames, repeated in a cycle. They range from far below to far above the
        // 224-tap kernel, so history has to survive both tiny and large calls.
        const std::size_t primes[] = {1, 2, 3, 7, 13, 101, 509, 4099};
        std::size_t at = 0, i = 0;
        while (at < input.size()) {
            const std::size_t frames = primes[i++ % std::size(primes)];
            // Counting in frames and doubling keeps every block on a frame boundary; a split
            // inside a stereo pair would lose a sample, since partial frames are ignored.
            const std::size_t count = std::min(frames * 2, input.size() - at);
            const auto block = pieces->processFloat32(std::span(input).subspan(at, count));
            got.insert(got.end(), block.begin(), block.end());
            at += count;
        }
        const auto rest = pieces->finalizeFloat32();
        got.insert(got.end(), rest.begin(), rest.end());
        // Equality is exact, with no tolerance, so the arithmetic for a frame may not depend on
        // where a block ended.
        EXPECT_EQ(got, expected);
        // The length must match the rounded ratio as well: 20011 frames from 48000 to 44100 are
        // 18385.1, so 18385.
        EXPECT_EQ(static_cast<std::int64_t>(got.size() / 2),
                  std::llround(20011.0 * static_cast<double>(row.out) / static_cast<double>(row.in)));
    }
}

TEST(SVCoreSRCBaselineResampler, ChannelsAreConvertedIndependently) {
    // Five channels: every one must equal a mono stream of its own samples.
    constexpr std::size_t kChannels = 5, kFrames = 3001;
    // The same samples are stored interleaved and per channel. Each channel has its own frequency
    // and phase, so reading from a neighbour would show up.
    std::vector<float> interleaved(kChannels * kFrames);
    std::vector<std::vector<float>> planar(kChannels, std::vector<float>(kFrames));
    for (std::size_t f = 0; f < kFrames; ++f)
        for (std::size_t c = 0; c < kChannels; ++c)
            interleaved[f * kChannels + c] = planar[c][f] =
                static_cast<float>(std::sin(0.01 * static_cast<double>(f * (c + 1)) + static_cast<double>(c)));
    auto many = kaiser(96000, 44100, kChannels);
    auto out = many->processFloat32(interleaved);
    const auto tail = many->finalizeFloat32();
    out.insert(out.end(), tail.begin(), tail.end());
    for (std::size_t c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        auto mono = kaiser(96000, 44100, 1);
        auto expected = mono->processFloat32(planar[c]);
        const auto rest = mono->finalizeFloat32();
        expected.insert(expected.end(), rest.begin(), rest.end());
        // Stops on a size mismatch, because the loop below indexes both buffers by the mono
        // length.
        ASSERT_EQ(out.size(), expected.size() * kChannels);
        for (std::size_t f = 0; f < expected.size(); ++f) ASSERT_EQ(out[f * kChannels + c], expected[f]) << f;
    }
}

TEST(SVCoreSRCBaselineResampler, ToneKeepsItsLevelAndFrequency) {
    auto r = kaiser(44100, 88200, 1);
    // One second of a 1000 Hz tone with amplitude 0.5, which is about -6.02 dBFS. The fit includes
    // the flushed tail, so the 90 dB floor also covers the edges of the stream.
    std::vector<float> mono(44100);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0));
    auto out = r->processFloat32(mono);
    const auto tail = r->finalizeFloat32();
    out.insert(out.end(), tail.begin(), tail.end());
    const auto fit = testing::fitTone(std::vector<double>(out.begin(), out.end()), 88200, 1000.0);
    EXPECT_NEAR(fit.levelDBFS, 20 * std::log10(0.5), 0.01);
    EXPECT_GT(fit.sinadDB, 90.0);
}

}  // namespace
}  // namespace sorvan
