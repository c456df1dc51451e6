/*
 * Tests the path from DSD bits to PCM samples: options and profiles are turned into filter
 * parameters, designLowPass turns such values into taps, and two decimators apply the taps.
 * BlockDecimatorState takes bits already expanded to floats and yields floats, while
 * DecimationFilterState takes packed bytes and yields 16-bit samples. Both carry state between
 * calls, so the tests compare them with each other and with themselves under different chunking.
 */
#include "SorvanCore/DSD/SVCoreDSDDecimators.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDFilterDesign.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace sorvan {
namespace {

using Window = SVCoreDSDOfflineFilterProfile::Window;

// The table holds eight floats per byte value, so byte b starts at entry b * 8; 0x01 uses entries
// 8 to 15. Each set bit becomes 1 and each clear bit -1, in the order asked for.
std::vector<float> expand(const std::vector<std::uint8_t>& bytes, SVCoreDSDBitOrder order) {
    const auto& table = dsdfilter::expansionTable(order);
    std::vector<float> out;
    for (const auto b : bytes) out.insert(out.end(), table.begin() + b * 8, table.begin() + b * 8 + 8);
    return out;
}

TEST(SVCoreDSDOfflineFilterProfile, NormalisesItsValues) {
    struct Row {
        const char* name;
        std::int64_t taps;
        double cutoff;
        double beta;
        std::int64_t expectedTaps;
        double expectedCutoff;
        double expectedBeta;
    };
    // Tap counts are raised to at least 3 and then to an odd number, which gives the filter a
    // centre tap: 4 becomes 5 and 200 becomes 201. Cutoffs stay within 0.05 to 0.49.
    const Row rows[] = {
        {"zero taps", 0, 0.3, 1, 3, 0.3, 1},        {"two taps", 2, 0.3, 1, 3, 0.3, 1},
        {"negative taps", -5, 0.3, 1, 3, 0.3, 1},    {"four taps", 4, 0.3, 1, 5, 0.3, 1},
        {"even taps", 200, 0.3, 1, 201, 0.3, 1},     {"odd taps", 159, 0.3, 1, 159, 0.3, 1},
        {"cutoff high", 159, 0.9, 1, 159, 0.49, 1},  {"cutoff low", 159, 0.01, 1, 159, 0.05, 1},
        {"negative beta", 159, 0.3, -2, 159, 0.3, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SVCoreDSDOfflineFilterProfile profile(row.taps, row.cutoff, Window::kaiser, row.beta);
        EXPECT_EQ(profile.tapCount, row.expectedTaps);
        EXPECT_DOUBLE_EQ(profile.cutoffFractionOfNyquist, row.expectedCutoff);
        EXPECT_DOUBLE_EQ(profile.kaiserBeta, row.expectedBeta);
    }
    // JSON keeps the values as they stand; they are clamped when used.
    auto json = nadrel::json::encode(SVCoreDSDOfflineFilterProfile(159, 0.3, Window::kaiser, 5));
    json["tapCount"] = 2;
    // The constructor would have turned this 2 into 3, so decoding must not be relied on for a
    // usable tap count.
    EXPECT_EQ(nadrel::json::decode<SVCoreDSDOfflineFilterProfile>(json).tapCount, 2);
    json["window"] = "hann";
    EXPECT_THROW(nadrel::json::decode<SVCoreDSDOfflineFilterProfile>(json), nadrel::json::DecodingError);
}

TEST(SVCoreDSDFilterDesign, DesignsASymmetricUnitGainLowPass) {
    const auto taps = dsdfilter::designLowPass(159, Window::blackman, 2'822'400, 18'000, 8.6);
    ASSERT_EQ(taps.size(), 159u);
    // With 159 taps the centre is 79, and tap i mirrors tap 158 - i. A sum of 1 lets a constant
    // input through at its own level.
    for (std::size_t i = 0; i < 79; ++i) EXPECT_FLOAT_EQ(taps[i], taps[158 - i]) << i;
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-5);
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 79);
    // The Blackman window ends in zeros.
    EXPECT_NEAR(taps.front(), 0.0f, 1e-9f);

    // A cutoff of 50 Hz gives the 100 Hz filter, and one of 5 MHz gives that for 95% of Nyquist:
    // 0.95 * 1,411,200 = 1,340,640 Hz.
    EXPECT_EQ(dsdfilter::designLowPass(50, Window::blackman, 2'822'400, 50, 0),
              dsdfilter::designLowPass(50, Window::blackman, 2'822'400, 100, 0));
    EXPECT_EQ(dsdfilter::designLowPass(31, Window::blackman, 2'822'400, 5e6, 0),
              dsdfilter::designLowPass(31, Window::blackman, 2'822'400, 0.95 * 1'411'200, 0));
    EXPECT_EQ(dsdfilter::designLowPass(2, Window::blackman, 2'822'400, 18'000, 0).size(), 3u);
    // Without the cap, 2^40 float taps would need 4 TiB.
    EXPECT_EQ(dsdfilter::designLowPass(int64_t{1} << 40, Window::kaiser, 2'822'400, 18'000, 1e9).size(),
              static_cast<std::size_t>(dsdfilter::kMaxTapCount));

    // Kaiser with beta 0 is the rectangular window: the plain sinc, normalised.
    const auto kaiser = dsdfilter::designLowPass(63, Window::kaiser, 2'822'400, 20'000, 0);
    std::vector<double> sinc(63);
    const double nu = 20'000.0 / 2'822'400.0;
    for (int i = 0; i < 63; ++i) {
        const double t = i - 31;
        // At t = 0 the formula would divide zero by zero, so the centre uses its limit, 2 * nu.
        sinc[static_cast<std::size_t>(i)] = t == 0 ? 2 * nu : std::sin(2 * M_PI * nu * t) / (M_PI * t);
    }
    const double sum = std::accumulate(sinc.begin(), sinc.end(), 0.0);
    for (std::size_t i = 0; i < 63; ++i) EXPECT_NEAR(kaiser[i], sinc[i] / sum, 1e-7) << i;
    // The Kaiser window is a ratio of I0 values, and I0(0) = 1 is what makes it flat for beta 0.
    EXPECT_NEAR(dsdfilter::besselI0(0), 1.0, 1e-9);
    EXPECT_NEAR(dsdfilter::besselI0(5.0), 27.2398718, 1e-4);
}

TEST(SVCoreDSDFilterParameters, FollowTheOptionsAndClampProfiles) {
    SVCoreDSDSourceInfo info;
    struct Row {
        const char* name;
        std::int64_t rate;
        std::int64_t taps;
        double cutoff;
    };
    const Row rows[] = {
        {"DSD64", 2'822'400, 159, 18'000}, {"DSD256", 11'289'600, 159, 18'000}, {"DSD512", 22'579'200, 191, 18'000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        info.sampleRate = row.rate;
        const auto parameters = SVCoreDSDFilterParameters::forDecode(info, SVCoreDSDDecodeOptions::defaults(info, 4096));
        EXPECT_EQ(parameters.tapCount, row.taps);
        EXPECT_DOUBLE_EQ(parameters.cutoffHz, row.cutoff);
    }
    info.sampleRate = 2'822'400;
    // The cutoff follows the low output rate here: 0.42 * 8,000 = 3,360 Hz instead of 18,000 Hz.
    auto options = SVCoreDSDDecodeOptions::make(16, 8000, 4096);
    EXPECT_EQ(SVCoreDSDFilterParameters::forDecode(info, options).tapCount, 127);
    EXPECT_DOUBLE_EQ(SVCoreDSDFilterParameters::forDecode(info, options).cutoffHz, 0.42 * 8000);
    // Raising only the factor from 16 to 300 lengthens the filter from 127 to 255 taps.
    options.decimationFactor = 300;
    EXPECT_EQ(SVCoreDSDFilterParameters::forDecode(info, options).tapCount, 255);

    // Assigning the fields directly skips the constructor's clamping, so forDecode has to apply
    // it. NaN needs its own handling because comparisons with it are false; the fraction falls
    // back to 0.42, giving 22,050 * 0.42 = 9,261 Hz.
    SVCoreDSDOfflineFilterProfile hostile;
    hostile.tapCount = std::numeric_limits<std::int64_t>::max();
    hostile.cutoffFractionOfNyquist = std::nan("");
    hostile.kaiserBeta = -1;
    options = SVCoreDSDDecodeOptions::make(64, 44'100, 4096, hostile);
    const auto parameters = SVCoreDSDFilterParameters::forDecode(info, options);
    EXPECT_EQ(parameters.tapCount, dsdfilter::kMaxTapCount);
    EXPECT_DOUBLE_EQ(parameters.cutoffHz, 44'100 * 0.5 * 0.42);
    EXPECT_DOUBLE_EQ(parameters.kaiserBeta, 0);
}

TEST(SVCoreDSDFilterDesign, TablesAndConversion) {
    EXPECT_EQ(dsdfilter::bitReversalTable()[0x01], 0x80);
    // 0xC4 is 11000100, which reads backwards as 00100011, or 0x23.
    EXPECT_EQ(dsdfilter::bitReversalTable()[0xC4], 0x23);
    const std::vector<float> lsb = expand({0x01}, SVCoreDSDBitOrder::lsbFirst);
    const std::vector<float> msb = expand({0x01}, SVCoreDSDBitOrder::msbFirst);
    EXPECT_EQ(lsb, (std::vector<float>{1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(msb, (std::vector<float>{-1, -1, -1, -1, -1, -1, -1, 1}));
    EXPECT_EQ(dsdfilter::toMSBFirst(0x01, SVCoreDSDBitOrder::lsbFirst), 0x80);
    EXPECT_EQ(dsdfilter::toMSBFirst(0x01, SVCoreDSDBitOrder::msbFirst), 0x01);

    struct Row {
        float x;
        std::int16_t expected;
    };
    // Full scale is 32760, and larger values are clamped to it, yet infinity and NaN become
    // silence. The value that scales to -0.5 must give -1, so halves round away from zero.
    const Row rows[] = {{1.5f, 32760}, {1.0f, 32760}, {-1.5f, -32760}, {std::numeric_limits<float>::infinity(), 0},
                        {std::nanf(""), 0}, {0.5f, 16380}, {-0.5f / 32760.0f, -1}, {0.0f, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(dsdfilter::toPCM16(row.x, 1.0f), row.expected);
    }
}

TEST(SVCoreDSDDecimators, SettleOnConstantPatterns) {
    const auto taps = dsdfilter::designLowPass(159, Window::blackman, 2'822'400, 18'000, 8.6);
    struct Row {
        const char* name;
        std::uint8_t byte;
        float level;
        float tolerance;
    };
    // 0x69 is 01101001, four ones and four zeros, so it averages to 0. It repeats every 8 samples,
    // at 352,800 Hz, far above the 18,000 Hz cutoff.
    const Row rows[] = {{"all ones", 0xFF, 1.0f, 1e-5f}, {"all zeros", 0x00, -1.0f, 1e-5f}, {"idle 0x69", 0x69, 0.0f, 1e-3f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlockDecimatorState block(64, taps);
        std::vector<float> out;
        block.feed(expand(std::vector<std::uint8_t>(4096, row.byte), SVCoreDSDBitOrder::msbFirst), out);
        // 4,096 bytes hold 32,768 samples, and 32,768 / 64 = 512 outputs.
        ASSERT_EQ(out.size(), 512u);
        EXPECT_NEAR(out.back(), row.level, row.tolerance);
        DecimationFilterState ring(64, taps);
        std::optional<std::int16_t> last;
        // Most bytes complete no output, so the last real sample is kept, well after the filter
        // has filled with the pattern.
        for (int i = 0; i < 4096; ++i)
            if (auto s = ring.feed(row.byte)) last = s;
        ASSERT_TRUE(last);
        // The extra 1 allows for rounding to an integer.
        EXPECT_NEAR(*last, row.level * 32760, row.tolerance * 32760 + 1);
    }
}

TEST(SVCoreDSDDecimators, RingAndBlockAgreeAndChunkingChangesNothing) {
    const auto taps = dsdfilter::designLowPass(159, Window::blackman, 2'822'400, 18'000, 8.6);
    // 20,011 bytes give 2,501 outputs with 3 bytes left over, so the input ends partway through an
    // output period.
    const auto bytes = testing::modulateSine(1000, 0.5, 0, 2'822'400, 8 * 20'011);
    DecimationFilterState ring(64, taps);
    std::vector<std::int16_t> ringOut;
    std::vector<std::size_t> ringInstants;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (auto s = ring.feed(bytes[i])) {
            ringOut.push_back(*s);
            ringInstants.push_back(i);
        }
    const auto samples = expand(bytes, SVCoreDSDBitOrder::msbFirst);
    BlockDecimatorState oneShot(64, taps);
    std::vector<float> blockOut;
    oneShot.feed(samples, blockOut);
    ASSERT_EQ(blockOut.size(), ringOut.size());
    for (std::size_t i = 0; i < ringOut.size(); ++i) {
        // Output n lies at input sample 64n + 63, the last bit of byte 8n + 7.
        ASSERT_EQ(ringInstants[i], 8 * i + 7);
        // One 16-bit step of slack leaves room for the two implementations to round differently.
        ASSERT_NEAR(dsdfilter::toPCM16(blockOut[i], 1.0f), ringOut[i], 1) << i;
    }

    // Streamed in odd pieces (prime lengths, not multiples of the factor).
    BlockDecimatorState streamed(64, taps);
    std::vector<float> pieces;
    std::size_t at = 0;
    // The first two pieces end at sample 1,024, exactly on an output boundary, and the third stops
    // one sample past it.
    const std::size_t lengths[] = {1000, 24, 1, 509, 8191, 3};
    for (std::size_t k = 0; at < samples.size(); ++k) {
        const std::size_t n = std::min(lengths[k % 6], samples.size() - at);
        streamed.feed(std::span<const float>(samples).subspan(at, n), pieces);
        at += n;
    }
    // Floats are compared exactly: chunking may not alter even the rounding of a sum.
    EXPECT_EQ(pieces, blockOut);

    // A run at a time gives the very samples and state of byte by byte, in
    // either bit order and for a factor that is not a multiple of 8.
    for (const std::int64_t factor : {64, 12}) {
        // With factor 12, outputs fall due after 12, 24 and 36 samples, so some land in the middle
        // of a byte.
        SCOPED_TRACE(factor);
        DecimationFilterState byByte(factor, taps);
        DecimationFilterState byRun(factor, taps);
        std::vector<std::int16_t> one, many;
        for (const auto b : bytes)
            if (auto s = byByte.feed(b)) one.push_back(*s);
        std::vector<std::uint8_t> reversed(bytes.size());
        // Reversed bytes read least significant bit first give the same bit sequence that byByte
        // takes from the originals.
        for (std::size_t i = 0; i < bytes.size(); ++i) reversed[i] = dsdfilter::bitReversalTable()[bytes[i]];
        const float* lsb = dsdfilter::expansionTable(SVCoreDSDBitOrder::lsbFirst).data();
        for (std::size_t i = 0, k = 0; i < reversed.size(); k = (k + 1) % 6) {
            // Adding 1 keeps each run at one byte or more; 1 / 8 is 0 and would never advance i.
            const std::size_t n = std::min(lengths[k] / 8 + 1, reversed.size() - i);
            byRun.feedRun(std::span<const std::uint8_t>(reversed).subspan(i, n), lsb, many);
            i += n;
        }
        EXPECT_EQ(many, one);
        // Equal outputs alone could hide a state difference that shows only in later calls, so the
        // history and both counters must match too.
        EXPECT_EQ(byRun.ring, byByte.ring);
        EXPECT_EQ(byRun.writeIndex, byByte.writeIndex);
        EXPECT_EQ(byRun.stageCounter, byByte.stageCounter);
    }

    // An empty feed must neither emit a sample nor move the phase.
    BlockDecimatorState empty(64, taps);
    std::vector<float> none;
    empty.feed({}, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(empty.phase, 0);
}

}  // namespace
}  // namespace sorvan
