/*
 * Feeds the DSD bitstream analysis with bytes and samples whose results can be worked out by hand,
 * and pins each stage's numbers. The bytes go to bit statistics, to a raw spectrum, or through
 * repeated halving filters to PCM. PCM spectra, the comparison of two signals and the underlying
 * real transform are checked separately with synthetic samples. The tests share no state, but the
 * halving filter does keep state between blocks, so its calls must follow the order of the signal.
 */
#include "SorvanCore/Modulation/SVCoreSDMAnalysis.hpp"
#include "tests/SorvanCore/Modulation/ModulationTestSignals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace sorvan {
namespace {

namespace Analysis = SVCoreSDMAnalysis;
using Bytes = std::vector<std::uint8_t>;

// Bits count from the most significant down. 0x01 0x80 reads 0000000 11 0000000: 2 ones in 16 give
// 0.125, 2 changes over 15 neighbouring pairs give 2/15, and the longest run is 7. Reading from
// the least significant bit would give a run of 14. With ones as +1 and zeros as -1 the mean is
// -0.75, hence 20 log10(0.75).
TEST(SVCoreSDMAnalysis, BitSummaries) {
    struct Row {
        const char* name;
        Bytes bytes;
        SVCoreSDMBitstreamSummary expected;
    } rows[] = {
        {"all ones", {0xFF}, {1, 0, 8, 0}},
        {"alternating", {0xAA}, {0.5, 1, 1, -600}},
        {"run across bytes", {0x01, 0x80}, {0.125, 2.0 / 15, 7, 20 * std::log10(0.75)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = Analysis::summarizeBits(row.bytes);
        EXPECT_DOUBLE_EQ(got.density, row.expected.density);
        EXPECT_DOUBLE_EQ(got.transitionRatio, row.expected.transitionRatio);
        EXPECT_EQ(got.longestRun, row.expected.longestRun);
        EXPECT_NEAR(got.dcDBFS, row.expected.dcDBFS, 1e-9);
    }
    // No bits gives minus infinity, whereas a balanced stream such as 0xAA stops at the finite
    // value -600, so the two remain distinguishable.
    const auto empty = Analysis::summarizeBits({});
    EXPECT_EQ(empty.longestRun, 0);
    EXPECT_EQ(empty.dcDBFS, -std::numeric_limits<double>::infinity());
}

TEST(SVCoreSDMAnalysis, RawSpectrumOfConstantAndAlternatingStreams) {
    // The transform needs 65536 bits, which is 8192 bytes; one byte less yields no result instead
    // of a padded spectrum.
    EXPECT_FALSE(Analysis::rawSpectrum(Bytes(8191, 0xFF), 2'822'400));

    Bytes constant(8192, 0xFF);
    const auto flat = Analysis::rawSpectrum(constant, 2'822'400);
    ASSERT_TRUE(flat);
    // One bin is 2822400 / 65536 = 43.06640625 Hz, so a constant stream peaks in bin 1: the DC bin
    // is left out. The in-band 1/6 fits a Hann window, which puts 1/16 in bin 1 out of a total
    // power of 3/8.
    EXPECT_DOUBLE_EQ(flat->peakFrequencyHz, 43.06640625);
    EXPECT_NEAR(flat->inBandDB, 10 * std::log10(1.0 / 6.0), 0.01);
    EXPECT_LT(flat->ultrasonicDB, -100);
    // Later bytes are ignored.
    constant.resize(9000, 0x00);
    EXPECT_EQ(Analysis::rawSpectrum(constant, 2'822'400), flat);

    const auto alternating = Analysis::rawSpectrum(Bytes(8192, 0xAA), 2'822'400);
    ASSERT_TRUE(alternating);
    // Alternating bits form a tone at half the bit rate, so the peak search and the top band must
    // both include the Nyquist bin.
    EXPECT_DOUBLE_EQ(alternating->peakFrequencyHz, 1'411'200);
    EXPECT_GT(alternating->band1MtoNyquistDB, -10);
    EXPECT_LT(alternating->inBandDB, -100);
}

TEST(SVCoreSDMAnalysis, ReconstructionLengthsAndSettling) {
    const Bytes bytes(64, 0xFF);
    // Stage 0 gives one sample per bit, 64 * 8 = 512, and each further stage halves that: 256
    // after one, 64 after three.
    EXPECT_EQ(Analysis::reconstructToPCM(bytes, 0).size(), 512u);
    EXPECT_EQ(Analysis::reconstructToPCM(bytes, 1).size(), 256u);
    EXPECT_EQ(Analysis::reconstructToPCM(bytes, 3).size(), 64u);
    EXPECT_THROW(Analysis::reconstructToPCM(bytes, -1), SVCoreSDMAnalysisError);
    // Ten halvings already exhaust 512 samples, so a huge stage count ends with an empty result
    // and not an error, unlike a negative one.
    EXPECT_TRUE(Analysis::reconstructToPCM(bytes, 1'000'000'000).empty());

    const auto settled = Analysis::reconstructToPCM(Bytes(4096, 0xFF), Analysis::reconstructionStages);
    // 32768 bits become 256 samples. The early ones are low because the filters start without
    // history; only later ones settle at the +1 of an all-ones stream.
    ASSERT_EQ(settled.size(), 256u);
    EXPECT_NEAR(settled.back(), 1.0f, 1e-5f);
    EXPECT_LT(settled.front(), 0.9f);

    // Every second input since creation yields an output, across blocks.
    const auto input = testing::sine(10, 1000.0, 44100.0, 0.5);
    Analysis::AnalysisHalfbandDecimator whole, split;
    const auto expected = whole.process(input);
    ASSERT_EQ(expected.size(), 5u);
    // The split falls on an odd count. Inputs 2, 4, 6, 8 and 10 yield outputs, so 3 inputs give
    // one and the next 7 give four. Restarting the phase at each block would give only three from
    // those 7.
    auto first = split.process(std::span(input).first(3));
    const auto second = split.process(std::span(input).subspan(3));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 4u);
    first.insert(first.end(), second.begin(), second.end());
    // Exact equality holds only if the filter history, not just the phase, carries over from one
    // block to the next.
    EXPECT_EQ(first, expected);

    const auto& taps = Analysis::analysisHalfbandTaps();
    // A half-band filter has about 0.5 at its centre. The tight tolerance also catches a small
    // rescaling of the taps.
    EXPECT_NEAR(taps[15], 0.5000046f, 1e-7f);
    EXPECT_NEAR(taps[14], 0.3126333f, 1e-7f);
}

TEST(SVCoreSDMAnalysis, ReconstructedSpectrumLengths) {
    struct Row {
        std::int64_t count, fft;
    } counts[] = {{0, 1024}, {2047, 1024}, {3000, 2048}, {100000, 65536}};
    // The length is the largest power of two that fits, with 1024 as the floor. The floor applies
    // even to a count of 0, so the returned length does not prove that enough samples exist.
    for (const auto& row : counts) EXPECT_EQ(Analysis::reconstructedFFTCount(row.count), row.fft) << row.count;

    EXPECT_FALSE(Analysis::reconstructedSpectrum(std::vector<float>(1023, 0.5f), 44100, std::nullopt, 0));
    EXPECT_NEAR(Analysis::reconstructedSpectrum(std::vector<float>(1024, 0.5f), 44100, std::nullopt, 0)->rmsDB,
                20 * std::log10(0.5), 1e-5);
    // 10000 samples: 4096 skipped, the RMS over the 5904 after them.
    std::vector<float> stepped(10000, 1.0f);
    // Counting the loud start would raise the result from about -12 dB to about -3.5 dB.
    std::fill(stepped.begin() + 4096, stepped.end(), 0.25f);
    EXPECT_NEAR(Analysis::reconstructedSpectrum(stepped, 44100, std::nullopt, 0)->rmsDB, 20 * std::log10(0.25), 1e-5);
    // 3000 samples: only the last 1024 count.
    std::vector<float> tail(3000, 1.0f);
    // The skip shrinks so that 1024 samples remain: 3000 - 1024 = 1976, less than the usual 4096.
    std::fill(tail.begin() + 1976, tail.end(), 0.5f);
    EXPECT_NEAR(Analysis::reconstructedSpectrum(tail, 44100, std::nullopt, 0)->rmsDB, 20 * std::log10(0.5), 1e-5);

    const auto tone = testing::sine(100000, 1000.0, 44100.0, 1.0);
    const auto all = Analysis::reconstructedSpectrum(tone, 44100, std::nullopt, 0);
    const auto excluded = Analysis::reconstructedSpectrum(tone, 44100, 1000.0, 100.0);
    EXPECT_NEAR(excluded->inBandPeakFrequencyHz, 1000.0, 44100.0 / 65536);
    EXPECT_EQ(excluded->inBandPeakDB, all->inBandPeakDB) << "excluded bins still take part in the peak";
    // The window keeps the power; positive frequencies hold half of it.
    EXPECT_NEAR(all->inBandNoiseDB, 10 * std::log10(0.25), 0.1);
    EXPECT_LT(excluded->inBandNoiseDB, all->inBandNoiseDB - 60);
}

TEST(SVCoreSDMAnalysis, AuditFindsLagAndGain) {
    std::mt19937 random(5);
    // Noise resembles itself only at lag 0, so the best lag is unambiguous; a periodic signal
    // would match at several lags.
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> source(4096);
    for (auto& value : source) value = noise(random);

    const auto same = Analysis::reconstructionAudit(source, source);
    EXPECT_EQ(same.bestLagFrames, 0);
    EXPECT_DOUBLE_EQ(same.gain, 1.0);
    EXPECT_NEAR(same.correlation, 1.0, 1e-12);
    EXPECT_EQ(same.rmse, 0.0);

    std::vector<float> delayed(source.size(), 0.0f);
    // The first argument runs 5 frames late, which is reported as -5, and its gain is relative to
    // the second argument. The error is taken after lag and gain are applied, over overlapping
    // frames only, so the five leading zeros do not count.
    for (std::size_t k = 5; k < source.size(); ++k) delayed[k] = 2 * source[k - 5];
    const auto shifted = Analysis::reconstructionAudit(delayed, source);
    EXPECT_EQ(shifted.bestLagFrames, -5);
    EXPECT_NEAR(shifted.gain, 2.0, 1e-12);
    EXPECT_NEAR(shifted.correlation, 1.0, 1e-12);
    EXPECT_NEAR(shifted.rmse, 0.0, 1e-9);

    // A silent reference or too short an input gives this value; its infinite error keeps it from
    // passing as a perfect match.
    const SVCoreSDMReconstructionAudit none{0, 0, 0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(Analysis::reconstructionAudit(source, std::vector<float>(4096, 0.0f)), none);
    EXPECT_EQ(Analysis::reconstructionAudit(std::span(source).first(1200), source), none);
}

TEST(SVCoreSDMAnalysis, RealSpectrumScaling) {
    std::vector<float> cosine(64);
    for (std::size_t j = 0; j < cosine.size(); ++j)
        cosine[j] = static_cast<float>(std::cos(2 * std::numbers::pi * 3.0 * static_cast<double>(j) / 64.0));
    const auto [re, im] = Analysis::realSpectrum(cosine, 64);
    ASSERT_EQ(re.size(), 33u);
    EXPECT_NEAR(re[3], 64.0f, 1e-4f) << "twice the plain DFT (32)";
    EXPECT_EQ(re[32], 0.0f) << "the last element is left zero";
    // A length that is not a power of two gives zeros, as many as there are input samples, and not
    // 63 / 2 + 1 elements.
    const auto [zr, zi] = Analysis::realSpectrum(cosine, 63);
    EXPECT_EQ(zr, std::vector<float>(64, 0.0f));
    EXPECT_TRUE(Analysis::realSpectrum({}, 64).first.empty());
}

}  // namespace
}  // namespace sorvan
