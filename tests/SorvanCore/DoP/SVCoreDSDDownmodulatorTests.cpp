/*
 * Checks the stage cascade that lowers a DSD rate by 2, 4 or 8, first bit for bit and then by
 * measuring tones. A slow reference filter in this file gives the expected bits, and the filter
 * table is checked on its own. Since filter history, quantiser error and unfinished bytes live on
 * between calls, several tests split the input, flush, reset or send a rejected call and compare
 * with a fresh object. The tone tests modulate a sine, reduce it to DSD128, decode it to PCM and
 * fit level and noise.
 */
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/ToneFit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <tuple>

namespace sorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One generator fills the channels in turn, so they differ from each other, while a fixed seed
// repeats the same data on each run.
std::vector<Bytes> randomChannels(std::size_t channels, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> out(channels, Bytes(bytes));
    for (auto& channel : out)
        for (auto& byte : channel) byte = static_cast<std::uint8_t>(random());
    return out;
}

// Joins the results of successive calls per channel; more needs at least as many channels as into.
void append(std::vector<Bytes>& into, const std::vector<Bytes>& more) {
    for (std::size_t c = 0; c < into.size(); ++c) into[c].insert(into[c].end(), more[c].begin(), more[c].end());
}

// The stage exactly as designed: a ring of 31 floats, every tap multiplied
// in ascending k, the quantiser after every second sample. The production
// stage must agree with it bit for bit.
Bytes literalStage(const Bytes& input, bool isFinal, std::array<float, 31>& history, int& writeIndex,
                   std::int64_t& sampleCount, float& integrator, std::uint8_t& partial, int& partialBits) {
    const auto& taps = downmodulatorTaps();
    Bytes out;
    for (const auto byte : input) {
        for (int bit = 7; bit >= 0; --bit) {
            // Bits are taken from the highest down, as the earliest sample sits in bit 7. A one
            // becomes +1 and a zero -1.
            history[static_cast<std::size_t>(writeIndex)] = ((byte >> bit) & 1) ? 1.0f : -1.0f;
            writeIndex = (writeIndex + 1) % 31;
            // The count lives outside the call, so the choice of every second sample does not
            // restart at a piece boundary.
            if (++sampleCount % 2 == 1) continue;
            float y = 0;
            // After the increment writeIndex names the oldest slot, so the newest sample is one
            // before it. Adding 62 keeps the index positive: with writeIndex 0 and k 30 it is (-31
            // + 62) % 31 = 0.
            for (int k = 0; k < 31; ++k)
                y += taps[static_cast<std::size_t>(k)] * history[static_cast<std::size_t>((writeIndex - 1 - k + 62) % 31)];
            const float v = y + integrator;
            const bool one = v >= 0;
            // The quantiser's error goes into the next sum: v = 0.3 emits a one and leaves -0.7.
            // While y stays within -1 and 1, so does the integrator. A v of exactly 0 counts as a
            // one.
            integrator = one ? v - 1 : v + 1;
            if (one) partial = static_cast<std::uint8_t>(partial | (1 << (7 - partialBits)));
            if (++partialBits == 8) {
                out.push_back(partial);
                partial = 0;
                partialBits = 0;
            }
        }
    }
    // Only the final call pads the unfinished byte, with zeros in its low bits. Other calls keep
    // it for the next piece.
    if (isFinal && partialBits > 0) {
        out.push_back(partial);
        partial = 0;
        partialBits = 0;
    }
    return out;
}

TEST(SVCoreDSDDownmodulator, AgreesBitForBitWithTheLiteralFilter) {
    for (const int stages : {1, 2, 3}) {
        SCOPED_TRACE(stages);
        const auto input = randomChannels(1, 3001, static_cast<unsigned>(stages));
        // Literal cascade, fed in two pieces.
        std::vector<std::array<float, 31>> history(static_cast<std::size_t>(stages), std::array<float, 31>{});
        // Each stage needs its own state, kept outside the loop over the pieces so that the second
        // piece continues where the first ended.
        std::vector<int> writeIndex(static_cast<std::size_t>(stages), 0), bits(static_cast<std::size_t>(stages), 0);
        std::vector<std::int64_t> count(static_cast<std::size_t>(stages), 0);
        std::vector<float> integrator(static_cast<std::size_t>(stages), 0);
        std::vector<std::uint8_t> partial(static_cast<std::size_t>(stages), 0);
        Bytes literal;
        // The first 17 bytes give the first stage 68 output bits, which is 8 bytes and 4 bits left
        // over, so the split falls inside an output byte.
        for (const auto& [from, to, isFinal] : {std::tuple{0, 17, false}, std::tuple{17, 3001, true}}) {
            Bytes piece(input[0].begin() + from, input[0].begin() + to);
            // The output of one stage is the input of the next. On the final piece a stage's
            // padded last byte therefore passes through the stages after it as well.
            for (std::size_t s = 0; s < static_cast<std::size_t>(stages); ++s)
                piece = literalStage(piece, isFinal, history[s], writeIndex[s], count[s], integrator[s], partial[s],
                                     bits[s]);
            literal.insert(literal.end(), piece.begin(), piece.end());
        }
        const auto produced = SVCoreDSDDownmodulator::make(1, std::int64_t{1} << stages)->process(input, true).front();
        EXPECT_EQ(produced, literal);
    }
}

TEST(SVCoreDSDDownmodulator, TapTableMatchesTheDesign) {
    const auto& taps = downmodulatorTaps();
    // A DC gain of 1: decimation keeps the level.
    const std::pair<int, double> listed[] = {{2, 0.000410323},   {4, -0.0022302855}, {6, 0.0071008575},
                                             {8, -0.0179170295}, {10, 0.040107418}, {12, -0.0901069195},
                                             {14, 0.3126333355}, {15, 0.500004649}};
    for (const auto& [index, value] : listed) {
        SCOPED_TRACE(index);
        EXPECT_NEAR(taps[static_cast<std::size_t>(index)], value, 3e-9);
        // Index 15 is the centre and would be compared with itself; the other listed taps must
        // equal their mirror image exactly.
        if (index != 15) {
            EXPECT_EQ(taps[static_cast<std::size_t>(index)], taps[static_cast<std::size_t>(30 - index)]);
        }
    }
    // Apart from the centre, the odd taps are exactly zero, as in a half-band filter.
    for (int i = 1; i < 30; i += 2) {
        if (i != 15) {
            EXPECT_EQ(taps[static_cast<std::size_t>(i)], 0.0f) << i;
        }
    }
    // The window is zero at the ends only up to rounding.
    EXPECT_NE(taps[0], 0.0f);
    EXPECT_LT(std::fabs(taps[0]), 1e-17);
    // The start value 0.0 makes the sum a double. An integer 0 would truncate it after each tap.
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
}

TEST(SVCoreDSDDownmodulator, AcceptsOnlyPowerOfTwoRatiosUpToEight) {
    // make reports a ratio it cannot build with a null pointer, so callers have to check before
    // use.
    for (const std::int64_t ratio : {0, 3, 16, -2, 5}) EXPECT_EQ(SVCoreDSDDownmodulator::make(2, ratio), nullptr) << ratio;
    for (const std::int64_t ratio : {1, 2, 4, 8}) EXPECT_NE(SVCoreDSDDownmodulator::make(2, ratio), nullptr) << ratio;
    // A channel count of zero is raised to one.
    EXPECT_EQ(SVCoreDSDDownmodulator::make(0, 2)->channelCount(), 1);

    const auto identity = SVCoreDSDDownmodulator::make(2, 1);
    const auto input = randomChannels(2, 9, 7);
    // Ratio 1 has no stage, so bytes come back unchanged and nothing waits for a final call.
    EXPECT_EQ(identity->process(input, false), input);
}

TEST(SVCoreDSDDownmodulator, WrongBufferCountProcessesNothing) {
    auto down = SVCoreDSDDownmodulator::make(2, 2);
    const auto three = randomChannels(3, 8, 1);
    // The result has the two channels asked of make, both empty, not the three passed in.
    EXPECT_EQ(down->process(three, true), std::vector<Bytes>(2));
    // The state is untouched: the next call equals that of a fresh one.
    const auto input = randomChannels(2, 16, 2);
    EXPECT_EQ(down->process(input, true), SVCoreDSDDownmodulator::make(2, 2)->process(input, true));
}

TEST(SVCoreDSDDownmodulator, EachStageHalvesTheBits) {
    auto down = SVCoreDSDDownmodulator::make(1, 2);
    // 64 bits in give 32 bits out, which fill four bytes without a flush.
    EXPECT_EQ(down->process(randomChannels(1, 8, 3), false).front().size(), 4u);

    auto single = SVCoreDSDDownmodulator::make(1, 2);
    // Eight bits in give only four out, which are held back until the final call.
    EXPECT_TRUE(single->process({{Bytes{0xFF}}}, false).front().empty());
    const auto flushed = single->process({{Bytes{}}}, true).front();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0] & 0x0F, 0);
    EXPECT_TRUE(single->process({{Bytes{}}}, true).front().empty()) << "a second final call has nothing to flush";

    // Ratio 4, one byte: the first stage holds 4 bits; its final flush makes
    // one byte that the second stage turns into 4 bits and flushes in turn.
    auto four = SVCoreDSDDownmodulator::make(1, 4);
    EXPECT_TRUE(four->process({{Bytes{0xFF}}}, false).front().empty());
    const auto fourFlushed = four->process({{Bytes{}}}, true).front();
    ASSERT_EQ(fourFlushed.size(), 1u);
    // At ratio 4 one byte is worth two bits, yet four come out here: the other two stem from the
    // padding added by the first stage.
    EXPECT_EQ(fourFlushed[0] & 0x0F, 0);
}

TEST(SVCoreDSDDownmodulator, PiecesGiveTheSameStreamAsOnePiece) {
    for (const std::int64_t ratio : {2, 4, 8}) {
        SCOPED_TRACE(ratio);
        const auto input = randomChannels(2, 4099, 42);
        const auto whole = SVCoreDSDDownmodulator::make(2, ratio)->process(input, true);

        auto down = SVCoreDSDDownmodulator::make(2, ratio);
        std::vector<Bytes> pieced(2);
        std::mt19937 random(ratio);
        std::size_t offset = 0;
        while (offset < input[0].size()) {
            // Sizes run from 0 to 36, so empty pieces occur too and must change nothing.
            const std::size_t size = std::min<std::size_t>(random() % 37, input[0].size() - offset);
            std::vector<Bytes> piece;
            for (const auto& channel : input)
                piece.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(offset),
                                   channel.begin() + static_cast<std::ptrdiff_t>(offset + size));
            append(pieced, down->process(piece, false));
            offset += size;
        }
        // This call brings no data and only flushes what the stages still hold.
        append(pieced, down->process(std::vector<Bytes>(2), true));
        EXPECT_EQ(pieced, whole);
        // Both divisions matter for the size: at ratio 8, 32,792 bits become 4099, which round up
        // to 513 bytes.
        EXPECT_EQ(whole[0].size(), (4099 * 8 / static_cast<std::size_t>(ratio) + 7) / 8);
    }
}

TEST(SVCoreDSDDownmodulator, ResetEqualsAFreshDownmodulator) {
    const auto input = randomChannels(2, 257, 9);
    auto down = SVCoreDSDDownmodulator::make(2, 4);
    (void)down->process(randomChannels(2, 301, 10), false);
    // The 301 bytes leave the first stage with 4 bits of an unfinished byte, besides its history
    // and integrator. Any of these left behind would change the next output.
    down->reset();
    EXPECT_EQ(down->process(input, true), SVCoreDSDDownmodulator::make(2, 4)->process(input, true));
}

TEST(SVCoreDSDDownmodulator, IdlePatternStaysBalanced) {
    // 0x69 carries as many ones as zeros: the output must stay near zero DC.
    const std::vector<Bytes> idle{Bytes(4096, 0x69)};
    const auto out = SVCoreDSDDownmodulator::make(1, 4)->process(idle, true).front();
    ASSERT_EQ(out.size(), 1024u);
    std::size_t ones = 0;
    for (const auto byte : out) ones += static_cast<std::size_t>(std::popcount(byte));
    // The tolerance of 0.01 allows about 82 ones more or fewer than half of the 8192 bits.
    EXPECT_NEAR(static_cast<double>(ones) / (out.size() * 8.0), 0.5, 0.01);
}

constexpr std::int64_t kDSD128 = 5'644'800;

// A quarter second of a 1 kHz tone made at `rate`, brought down to DSD128.
testing::ToneFit toneAtDSD128(double dBFS, std::int64_t rate) {
    // Converts the level to an amplitude, so -6 dBFS becomes about 0.5.
    const auto source = testing::modulateSine(1000.0, std::pow(10.0, dBFS / 20.0), 0.0, rate,
                                              static_cast<std::uint64_t>(rate / 4));
    // The rate must be 1, 2, 4 or 8 times DSD128; for other ratios make returns null, which is
    // dereferenced here.
    const auto down = SVCoreDSDDownmodulator::make(1, rate / kDSD128)->process(std::vector<Bytes>{source}, true);
    return testing::fitTone(testing::decodeDsdToPCM(down.front(), kDSD128), 88'200, 1000.0);
}

TEST(SVCoreDSDDownmodulator, KeepsTheLevelOfATone) {
    // These two rates cover one stage and two stages in a row.
    for (const std::int64_t rate : {kDSD128 * 2, kDSD128 * 4}) {
        for (const double dBFS : {-6.0, -12.0, -20.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz at " + std::to_string(dBFS) + " dBFS");
            const auto fit = toneAtDSD128(dBFS, rate);
            // 0.2 dB is about 2.3 percent of the amplitude.
            EXPECT_NEAR(fit.levelDBFS, dBFS, 0.2);
            EXPECT_GT(fit.sinadDB, 40.0);
        }
    }
}

TEST(SVCoreDSDDownmodulator, LoudToneThroughTwoStagesDoesNotOverload) {
    // The loud tone is 17 dB above the quiet one. With the 6 dB allowed below, its noise and
    // distortion may be at most 23 dB higher than those of the quiet tone.
    const auto loud = toneAtDSD128(-3.0, kDSD128 * 4);
    const auto quiet = toneAtDSD128(-20.0, kDSD128 * 4);
    EXPECT_NEAR(loud.levelDBFS, -3.0, 0.2);
    // Overload shows as noise and distortion that grow faster than the tone.
    EXPECT_GE(loud.sinadDB, quiet.sinadDB - 6.0) << "loud " << loud.sinadDB << " quiet " << quiet.sinadDB;
}

}  // namespace
}  // namespace sorvan
