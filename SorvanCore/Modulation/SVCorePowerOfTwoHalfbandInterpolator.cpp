/*
 * Doubles a signal's rate repeatedly with short FIR branches. make checks the arguments, designs
 * one stage and copies it once per doubling; process then runs the signal through the copies in
 * order, each fed by the one before. The taps are the same in every stage, but each has its own
 * history, which carries over between calls, so blocks must arrive in signal order.
 */
#include "SorvanCore/Modulation/SVCorePowerOfTwoHalfbandInterpolator.hpp"

#include <cmath>

namespace sorvan {

namespace {

// Room reserved beyond the longest delay, so that a block up to this size can be appended without
// growing the history buffer.
constexpr std::size_t kHistoryHeadroom = 4096;
// Blocks of any size, but a tap count beyond this is no half-band filter
// anyone would run (and would only exhaust memory).
constexpr std::int64_t kMaxTapCount = 1 << 20;

}  // namespace

SVCorePowerOfTwoHalfbandInterpolator::Stage SVCorePowerOfTwoHalfbandInterpolator::makeStage(std::int64_t tapCount) {
    const std::int64_t n = tapCount;
    const std::int64_t centre = (n - 1) / 2;
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kPi = 3.141592653589793;
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<double> h(static_cast<std::size_t>(n), 0.0);
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t a = i - centre;
        double value = 0;
        if (a == 0) {
            value = 1;
        } else if (a % 2 != 0) {
            // The ideal half-band response is zero at even offsets from the centre, so those keep
            // their 0 and just the odd offsets are computed, as sinc times Blackman window.
            const auto ad = static_cast<double>(a);
            const auto id = static_cast<double>(i);
            const auto span = static_cast<double>(n - 1);
            value = (2 * std::sin(ad * kHalfPi) / (ad * kPi)) *
                    (0.42 - 0.5 * std::cos(kTwoPi * id / span) + 0.08 * std::cos(2 * kTwoPi * id / span));
        }
        h[static_cast<std::size_t>(i)] = value;
        sum += value;
    }
    // Scaling the sum to 2 makes up for the inserted zeros, which halve the mean level. The guard
    // avoids dividing by a sum near zero.
    const double scale = std::fabs(sum) > 1e-12 ? 2.0 / sum : 1.0;
    Stage stage;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto coefficient = static_cast<float>(h[static_cast<std::size_t>(i)] * scale);
        if (!(std::fabs(coefficient) >= 1e-7f)) continue;
        // With zeros between the inputs, even outputs meet just the even taps and odd outputs the
        // odd ones, so tap i reads i / 2 inputs back. With 7 taps the centre, i = 3, lands in
        // phase1 with delay 1; with 9 taps it is i = 4 and lands in phase0.
        if (i % 2 == 0) {
            stage.phase0.push_back({i / 2, coefficient});
        } else {
            stage.phase1.push_back({(i - 1) / 2, coefficient});
        }
    }
    for (const auto* branch : {&stage.phase0, &stage.phase1})
        for (const auto& tap : *branch) stage.maximumDelay = std::max(stage.maximumDelay, tap.delay);
    stage.history.reserve(static_cast<std::size_t>(stage.maximumDelay) + kHistoryHeadroom);
    return stage;
}

std::vector<float> SVCorePowerOfTwoHalfbandInterpolator::Stage::process(std::span<const float> input) {
    if (input.empty()) return {};
    history.reserve(history.size() + input.size());
    std::vector<float> out;
    out.reserve(input.size() * 2);
    auto branchSum = [this](const std::vector<Tap>& taps, std::int64_t newest) {
        float y = 0.0f;
        for (const auto& tap : taps) {
            const std::int64_t at = newest - tap.delay;
            // A negative index lies before the start of the signal and counts as silence. Once
            // maximumDelay samples are held, no tap reaches that far.
            if (at >= 0) y += tap.coefficient * history[static_cast<std::size_t>(at)];
        }
        return y;
    };
    for (const float x : input) {
        history.push_back(x);
        const auto newest = static_cast<std::int64_t>(history.size()) - 1;
        out.push_back(branchSum(phase0, newest));
        out.push_back(branchSum(phase1, newest));
    }
    const auto keep = static_cast<std::size_t>(maximumDelay);
    // Keeping maximumDelay samples puts the next call's first input at index maximumDelay, so its
    // longest tap reads index 0. Keeping fewer would make the output depend on the block split.
    if (history.size() > keep) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
    return out;
}

std::optional<SVCorePowerOfTwoHalfbandInterpolator> SVCorePowerOfTwoHalfbandInterpolator::make(
    std::int64_t factor, std::int64_t tapCountPerStage) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4.
    if (factor < 1 || (factor & (factor - 1)) != 0) return std::nullopt;
    if (tapCountPerStage % 2 == 0 || tapCountPerStage < 7 || tapCountPerStage > kMaxTapCount) return std::nullopt;
    std::size_t stageCount = 0;
    for (std::int64_t f = factor; f > 1; f /= 2) ++stageCount;
    const Stage prototype = makeStage(tapCountPerStage);
    std::vector<Stage> stages(stageCount, prototype);
    // Copies do not keep the prototype's reserved room.
    for (auto& stage : stages) stage.history.reserve(static_cast<std::size_t>(stage.maximumDelay) + kHistoryHeadroom);
    return SVCorePowerOfTwoHalfbandInterpolator(factor, std::move(stages));
}

std::vector<float> SVCorePowerOfTwoHalfbandInterpolator::process(std::span<const float> input) {
    if (stages_.empty()) return {input.begin(), input.end()};
    std::vector<float> current(input.begin(), input.end());
    // The order matters because each stage works at twice the rate of the one before: with factor
    // 8, 100 samples become 200, 400, then 800.
    for (auto& stage : stages_) current = stage.process(current);
    return current;
}

}  // namespace sorvan
