#include "Platform/Fft/RealDft.hpp"
#include "Platform/Resample/SamplerateResampler.hpp"
#include "Platform/Resample/SoxrResampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace nadrel {
namespace {

TEST(RealDft, UnscaledBinsAndRefusedLengths) {
    EXPECT_FALSE(fft::RealDft::make(0));
    EXPECT_FALSE(fft::RealDft::make(7));
    auto dft = fft::RealDft::make(16);
    ASSERT_TRUE(dft);
    std::vector<double> x(16);
    for (std::size_t j = 0; j < x.size(); ++j)
        x[j] = 1.0 + std::cos(2 * std::numbers::pi * 2.0 * static_cast<double>(j) / 16);
    const auto bins = dft->forward(x);
    ASSERT_EQ(bins.size(), 9u);
    EXPECT_NEAR(bins[0].real(), 16.0, 1e-12);
    EXPECT_NEAR(bins[2].real(), 8.0, 1e-12);
    EXPECT_NEAR(std::abs(bins[3]), 0.0, 1e-12);
}

// Both libraries: refusals, then one second of a tone comes out as one
// second at the new rate once the stream is drained.
TEST(Resamplers, RefuseBadRatesAndDrainTheirTail) {
    EXPECT_FALSE(resample::SoxrResampler::make(0, 48000, 2, resample::SoxrResampler::Quality::high));
    EXPECT_FALSE(resample::SoxrResampler::make(44100, 48000, 0, resample::SoxrResampler::Quality::high));
    EXPECT_FALSE(resample::SamplerateResampler::make(44100, -1, 2));

    std::vector<float> input(44100);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100));
    std::vector<float> buffer(100000);

    auto soxr = resample::SoxrResampler::make(44100, 48000, 1, resample::SoxrResampler::Quality::veryHigh);
    ASSERT_TRUE(soxr);
    auto step = soxr->process(input.data(), input.size(), buffer.data(), buffer.size());
    ASSERT_FALSE(step.error);
    EXPECT_EQ(step.consumedFrames, input.size());
    std::size_t produced = step.producedFrames;
    while (const auto more = soxr->drain(buffer.data() + produced, buffer.size() - produced).producedFrames)
        produced += more;
    EXPECT_NEAR(static_cast<double>(produced), 48000.0, 1.0);

    auto src = resample::SamplerateResampler::make(44100, 48000, 1);
    ASSERT_TRUE(src);
    produced = 0;
    std::size_t consumed = 0;
    for (int call = 0; call < 100; ++call) {
        const auto s = src->process(input.data() + consumed, input.size() - consumed, buffer.data() + produced,
                                    buffer.size() - produced, true);
        ASSERT_FALSE(s.error);
        consumed += s.consumedFrames;
        produced += s.producedFrames;
        if (consumed == input.size() && s.producedFrames == 0) break;
    }
    EXPECT_NEAR(static_cast<double>(produced), 48000.0, 1.0);
}

}  // namespace
}  // namespace nadrel
