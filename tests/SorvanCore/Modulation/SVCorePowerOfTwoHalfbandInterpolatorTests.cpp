#include "SorvanCore/Modulation/SVCorePowerOfTwoHalfbandInterpolator.hpp"
#include "tests/SorvanCore/Modulation/ModulationTestSignals.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

using Interpolator = SVCorePowerOfTwoHalfbandInterpolator;

TEST(SVCorePowerOfTwoHalfbandInterpolator, RefusesBadFactorsAndTapCounts) {
    for (const std::int64_t factor : {0, -4, 3, 6}) EXPECT_FALSE(Interpolator::make(factor, 31)) << factor;
    for (const std::int64_t taps : {5, 6, 8}) EXPECT_FALSE(Interpolator::make(2, taps)) << taps;
    auto one = Interpolator::make(1, 31);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->stages().empty());
    const std::vector<float> input = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(one->process(input), input);
    auto big = Interpolator::make(64, 31);
    EXPECT_EQ(big->stages().size(), 6u);
    EXPECT_EQ(big->process(std::vector<float>(10, 0.1f)).size(), 640u);
}

TEST(SVCorePowerOfTwoHalfbandInterpolator, WorkedStages) {
    const auto seven = Interpolator::makeStage(7);
    ASSERT_EQ(seven.phase0.size(), 2u);
    EXPECT_EQ(seven.phase0[0].delay, 1);
    EXPECT_EQ(seven.phase0[1].delay, 2);
    EXPECT_NEAR(seven.phase0[0].coefficient, 0.4451044f, 1e-7f);
    EXPECT_EQ(seven.phase0[0].coefficient, seven.phase0[1].coefficient);
    ASSERT_EQ(seven.phase1.size(), 1u);
    EXPECT_EQ(seven.phase1[0].delay, 1);
    EXPECT_NEAR(seven.phase1[0].coefficient, 1.1097912f, 1e-7f);
    EXPECT_EQ(seven.maximumDelay, 2);
    auto stage = seven;
    const auto impulse = stage.process(std::vector<float>{1, 0, 0, 0});
    const float c = seven.phase0[0].coefficient, centre = seven.phase1[0].coefficient;
    EXPECT_EQ(impulse, (std::vector<float>{0, 0, c, centre, c, 0, 0, 0}));

    const auto thirtyOne = Interpolator::makeStage(31);
    const float listed[] = {0.0008206f, -0.0044606f, 0.0142017f, -0.0358341f, 0.0802148f, -0.1802138f, 0.6252667f};
    ASSERT_EQ(thirtyOne.phase0.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(thirtyOne.phase0[i].delay, static_cast<std::int64_t>(i) + 1);
        EXPECT_NEAR(thirtyOne.phase0[i].coefficient, listed[i < 7 ? i : 13 - i], 1e-7f);
    }
    ASSERT_EQ(thirtyOne.phase1.size(), 1u);
    EXPECT_EQ(thirtyOne.phase1[0].delay, 7);
    EXPECT_NEAR(thirtyOne.phase1[0].coefficient, 1.0000093f, 1e-7f);
    EXPECT_EQ(thirtyOne.maximumDelay, 14);

    // N − 1 divisible by 4: the branches swap roles.
    const auto nine = Interpolator::makeStage(9);
    EXPECT_EQ(nine.phase0.size(), 1u);
    EXPECT_EQ(nine.phase1.size(), 4u);
}

TEST(SVCorePowerOfTwoHalfbandInterpolator, AnyBlockSplitGivesTheSameOutput) {
    const auto signal = testing::sine(1009, 1000.0, 44100.0, 0.5);
    auto whole = Interpolator::make(8, 31);
    const auto expected = whole->process(signal);
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
        SCOPED_TRACE(block);
        auto pieces = Interpolator::make(8, 31);
        std::vector<float> got;
        for (std::size_t at = 0; at < signal.size(); at += block) {
            const auto out = pieces->process(std::span(signal).subspan(at, std::min(block, signal.size() - at)));
            got.insert(got.end(), out.begin(), out.end());
            EXPECT_TRUE(pieces->process({}).empty());
        }
        EXPECT_EQ(got, expected);
        for (const auto& stage : pieces->stages()) EXPECT_EQ(stage.history.size(), 14u);
    }
}

}  // namespace
}  // namespace sorvan
