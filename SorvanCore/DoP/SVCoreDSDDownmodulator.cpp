#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvan {

namespace {

constexpr int kTapCount = 31;
constexpr int kCentre = 15;

std::array<float, kTapCount> makeTaps() {
    std::array<float, kTapCount> taps{};
    double sum = 0;
    for (int i = 0; i < kTapCount; ++i) {
        const int c = i - kCentre;
        double value = 0;
        if (c == 0) {
            value = 1;
        } else if (c % 2 != 0) {
            const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / 30.0) +
                                  0.08 * std::cos(4 * std::numbers::pi * i / 30.0);
            value = 2 * std::sin(c * std::numbers::pi / 2) / (c * std::numbers::pi) * window;
        }
        taps[static_cast<std::size_t>(i)] = static_cast<float>(value);
        sum += value;
    }
    // Normalise to a DC gain of 2: a half-band stage keeps every second
    // output, so the passband needs twice the unit gain of a plain low-pass.
    if (std::fabs(sum) > 1e-12) {
        const auto scale = static_cast<float>(2.0 / sum);
        for (auto& tap : taps) tap *= scale;
    }
    return taps;
}

// The non-zero taps in ascending order of k, so that skipping the zero taps
// keeps the summation order (and therefore every rounding) of the plain sum.
struct NonZeroTaps {
    std::array<int, kTapCount> index{};
    std::array<float, kTapCount> value{};
    int count = 0;
};

const NonZeroTaps& nonZeroTaps() {
    static const NonZeroTaps table = [] {
        NonZeroTaps t;
        const auto& taps = downmodulatorTaps();
        for (int k = 0; k < kTapCount; ++k) {
            if (taps[static_cast<std::size_t>(k)] != 0.0f) {
                t.index[static_cast<std::size_t>(t.count)] = k;
                t.value[static_cast<std::size_t>(t.count)] = taps[static_cast<std::size_t>(k)];
                ++t.count;
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

const std::array<float, 31>& downmodulatorTaps() {
    static const std::array<float, kTapCount> taps = makeTaps();
    return taps;
}

void SVCoreDSDDownmodulator::HalfbandDecimatorStage::process(std::span<const std::uint8_t> input, bool isFinal,
                                                             std::vector<std::uint8_t>& output) {
    if (input.empty() && !isFinal) return;
    const NonZeroTaps& taps = nonZeroTaps();
    output.reserve(output.size() + input.size() / 2 + 1);

    // Local copies so the compiler keeps the hot state in registers.
    auto write = static_cast<int>(writeIndex);
    std::int64_t count = sampleCount;
    float state = integrator;
    std::uint8_t partial = partialByte;
    auto bits = static_cast<int>(partialBitCount);

    for (const std::uint8_t byte : input) {
        for (int bit = 7; bit >= 0; --bit) {
            history[static_cast<std::size_t>(write)] = ((byte >> bit) & 1) ? 1.0f : -1.0f;
            write = write + 1 == kTapCount ? 0 : write + 1;
            ++count;
            if (count & 1) continue;

            // Newest sample sits just before `write`; the k-th newest is k
            // steps further back around the ring.
            const int newest = write == 0 ? kTapCount - 1 : write - 1;
            float y = 0.0f;
            for (int t = 0; t < taps.count; ++t) {
                int position = newest - taps.index[static_cast<std::size_t>(t)];
                if (position < 0) position += kTapCount;
                y += taps.value[static_cast<std::size_t>(t)] * history[static_cast<std::size_t>(position)];
            }

            const float v = y + state;
            const bool one = v >= 0.0f;
            state = one ? v - 1.0f : v + 1.0f;
            partial = static_cast<std::uint8_t>(partial | (static_cast<unsigned>(one) << (7 - bits)));
            if (++bits == 8) {
                output.push_back(partial);
                partial = 0;
                bits = 0;
            }
        }
    }

    if (isFinal && bits > 0) {
        output.push_back(partial);
        partial = 0;
        bits = 0;
    }
    writeIndex = write;
    sampleCount = count;
    integrator = state;
    partialByte = partial;
    partialBitCount = bits;
}

std::unique_ptr<SVCoreDSDDownmodulator> SVCoreDSDDownmodulator::make(std::int64_t channelCount, std::int64_t ratio) {
    if (ratio != 1 && ratio != 2 && ratio != 4 && ratio != 8) return nullptr;
    return std::unique_ptr<SVCoreDSDDownmodulator>(new SVCoreDSDDownmodulator(channelCount, ratio));
}

SVCoreDSDDownmodulator::SVCoreDSDDownmodulator(std::int64_t channelCount, std::int64_t ratio) : ratio_(ratio) {
    cascades_.resize(static_cast<std::size_t>(std::max<std::int64_t>(1, channelCount)));
    reset();
}

void SVCoreDSDDownmodulator::reset() {
    std::size_t stageCount = 0;
    for (std::int64_t r = ratio_; r > 1; r /= 2) ++stageCount;
    for (auto& cascade : cascades_) cascade.stages.assign(stageCount, HalfbandDecimatorStage{});
}

std::vector<std::vector<std::uint8_t>> SVCoreDSDDownmodulator::process(
    std::span<const std::vector<std::uint8_t>> channels, bool isFinal) {
    if (ratio_ < 2) return {channels.begin(), channels.end()};
    std::vector<std::vector<std::uint8_t>> result(cascades_.size());
    if (channels.size() != cascades_.size()) return result;

    for (std::size_t c = 0; c < cascades_.size(); ++c) {
        std::span<const std::uint8_t> input = channels[c];
        std::vector<std::uint8_t> current;
        for (auto& stage : cascades_[c].stages) {
            std::vector<std::uint8_t> next;
            stage.process(input, isFinal, next);
            current = std::move(next);
            input = current;
        }
        result[c] = std::move(current);
    }
    return result;
}

}  // namespace sorvan
