#include "SorvanCore/Modulation/SVCoreCRFB3DSDModulator.hpp"
#include "SorvanCore/Modulation/SVCoreCRFB5DSDModulator.hpp"
#include "SorvanCore/Modulation/SVCoreCRFB8DSDModulator.hpp"
#include "SorvanCore/Modulation/SVCoreSDMAnalysis.hpp"
#include "tests/SorvanCore/Modulation/ModulationTestSignals.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvan {
namespace {

template <typename T>
class CRFBModulator : public ::testing::Test {};
using Modulators = ::testing::Types<SVCoreCRFB3DSDModulator, SVCoreCRFB5DSDModulator, SVCoreCRFB8DSDModulator>;
TYPED_TEST_SUITE(CRFBModulator, Modulators);

TYPED_TEST(CRFBModulator, PacksBitsMostSignificantFirst) {
    typename TypeParam::State state;
    const auto out = TypeParam::modulateHighRate(std::vector<float>(12, 0.3f), state, 0.5f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1] & 0x0F, 0);

    typename TypeParam::State untouched = state;
    EXPECT_TRUE(TypeParam::modulateHighRate(std::vector<float>{}, state, 0.5f).empty());
    EXPECT_EQ(state, untouched);
}

TYPED_TEST(CRFBModulator, AnyBlockSplitGivesTheSameBits) {
    const auto signal = testing::sine(20011, 1000.0, 2'822'400.0, 0.5);
    typename TypeParam::State whole;
    const auto expected = testing::bitsOf(TypeParam::modulateHighRate(signal, whole, 0.5f), signal.size());

    typename TypeParam::State state;
    std::vector<bool> got;
    const std::size_t primes[] = {1, 3, 7, 13, 509, 4099};
    for (std::size_t at = 0, i = 0; at < signal.size(); ++i) {
        const std::size_t count = std::min(primes[i % std::size(primes)], signal.size() - at);
        const std::vector<float> block(signal.begin() + static_cast<std::ptrdiff_t>(at),
                                       signal.begin() + static_cast<std::ptrdiff_t>(at + count));
        const auto bits = testing::bitsOf(TypeParam::modulateHighRate(block, state, 0.5f), count);
        got.insert(got.end(), bits.begin(), bits.end());
        at += count;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(state, whole);
}

TYPED_TEST(CRFBModulator, LimitIsClampedAndNaNDoesNotStickAtFullScale) {
    const auto signal = testing::sine(4096, 1000.0, 2'822'400.0, 1.5);
    auto run = [&](const std::vector<float>& input, float limit) {
        typename TypeParam::State state;
        return TypeParam::modulateHighRate(input, state, limit);
    };
    EXPECT_EQ(run(signal, 0.05f), run(signal, 0.1f));
    EXPECT_EQ(run(signal, 1.5f), run(signal, 0.92f));
    EXPECT_EQ(run(signal, std::numeric_limits<float>::quiet_NaN()), run(signal, 0.5f));

    // One NaN sample acts as silence; the rest of the channel is unharmed.
    auto withNaN = testing::sine(65536, 1000.0, 2'822'400.0, 0.5);
    auto withZero = withNaN;
    withNaN[100] = std::numeric_limits<float>::quiet_NaN();
    withZero[100] = 0.0f;
    const auto bits = run(withNaN, 0.5f);
    EXPECT_EQ(bits, run(withZero, 0.5f));
    const auto summary = SVCoreSDMAnalysis::summarizeBits(bits);
    EXPECT_NEAR(summary.density, 0.5, 0.05);
    EXPECT_LT(summary.longestRun, 64);
}

TYPED_TEST(CRFBModulator, AToneComesBackAtItsLevel) {
    // 1 kHz at −6 dBFS, straight at the DSD64 rate, reconstructed by seven
    // half-band stages to 22.05 kHz.
    const auto signal = testing::sine(65536 * 4, 1000.0, 2'822'400.0, 0.5);
    typename TypeParam::State state;
    const auto bits = TypeParam::modulateHighRate(signal, state, 0.5f);
    const auto pcm = SVCoreSDMAnalysis::reconstructToPCM(bits, 6);  // 44.1 kHz
    const auto spectrum = SVCoreSDMAnalysis::reconstructedSpectrum(pcm, 44100.0, 1000.0, 200.0);
    ASSERT_TRUE(spectrum);
    EXPECT_NEAR(spectrum->inBandPeakFrequencyHz, 1000.0, 25.0);
    // The eighth-order loop scales its input by 0.8.
    const double expectedRMS =
        20 * std::log10(0.5 / std::sqrt(2.0) * (std::is_same_v<TypeParam, SVCoreCRFB8DSDModulator> ? 0.8 : 1.0));
    EXPECT_NEAR(spectrum->rmsDB, expectedRMS, 0.3);
    EXPECT_LT(spectrum->inBandNoiseDB, spectrum->inBandPeakDB - 45.0);
}

TEST(SVCoreCRFBDSDModulator, FirstStepsOfTheWorkedExamples) {
    SVCoreCRFB3DSDModulator::State third;
    const auto out = SVCoreCRFB3DSDModulator::modulateHighRate(std::vector<float>{0.5f}, third, 0.5f);
    EXPECT_EQ(out, std::vector<std::uint8_t>{0x80});
    const double e = -0.5;
    EXPECT_EQ(third.x0, 0.00887099501935196 * e);
    EXPECT_EQ(third.x1, 0.08412945190475825 * e);
    EXPECT_EQ(third.x2, 0.4442463322249954 * e);

    SVCoreCRFB3DSDModulator::State zero;
    EXPECT_EQ(SVCoreCRFB3DSDModulator::modulateHighRate(std::vector<float>{0.0f}, zero, 0.5f)[0], 0x80);

    SVCoreCRFB8DSDModulator::State eighth;
    (void)SVCoreCRFB8DSDModulator::modulateHighRate(std::vector<float>{1.0f}, eighth, 0.92f);
    const double u = static_cast<double>(0.92f) * 0.8;
    EXPECT_EQ(eighth.x7, 0.5239121666557304 * (u - 1.0));

    SVCoreCRFB5DSDModulator::State five;
    const float samples[] = {0.1f, 0.2f};
    EXPECT_TRUE(SVCoreCRFB5DSDModulator::modulateHighRate(nullptr, 2, five, 0.5f).empty());
    EXPECT_TRUE(SVCoreCRFB5DSDModulator::modulateHighRate(samples, 0, five, 0.5f).empty());
    EXPECT_TRUE(SVCoreCRFB8DSDModulator::modulateHighRate(samples, -1, eighth, 0.5f).empty());
    EXPECT_EQ(five, SVCoreCRFB5DSDModulator::State{});
    SVCoreCRFB5DSDModulator::State viaSpan;
    EXPECT_EQ(SVCoreCRFB5DSDModulator::modulateHighRate(samples, 2, five, 0.5f),
              SVCoreCRFB5DSDModulator::modulateHighRate(std::vector<float>(samples, samples + 2), viaSpan, 0.5f));
}

}  // namespace
}  // namespace sorvan
