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
    // Scaled to a DC gain of 1: decimation keeps the level, so a stage must
    // not add gain ahead of its first-order quantiser (a gain of 2 per stage
    // would drive a -6 dBFS tone into overload after one stage, and ordinary
    // program material after two).
    if (std::fabs(sum) > 1e-12) {
        const auto scale = static_cast<float>(1.0 / sum);
        for (auto& tap : taps) tap *= scale;
    }
    return taps;
}

// Once a stage has seen 31 samples every history value is ±1, and
// tap × (±1) is exact, so the filter output depends only on the signs of the
// 17 non-zero taps' samples (the zero taps add ±0, which changes no sum).
// The table holds that output for every sign pattern, summed in ascending k
// exactly as the plain loop sums it, so a lookup gives the same float.
// Index bits 0-15 are the samples at even k = 0, 2, ..., 30; bit 16 is k = 15.
constexpr int kPatternBits = 17;

const std::vector<float>& filterOutputTable() {
    static const std::vector<float> table = [] {
        const auto& taps = downmodulatorTaps();
        std::vector<float> t(std::size_t{1} << kPatternBits);
        for (std::size_t index = 0; index < t.size(); ++index) {
            float y = 0.0f;
            for (int k = 0; k < kTapCount; ++k) {
                const float tap = taps[static_cast<std::size_t>(k)];
                if (tap == 0.0f) continue;
                const int bit = k == kCentre ? 16 : k / 2;
                y += tap * (((index >> bit) & 1) ? 1.0f : -1.0f);
            }
            t[index] = y;
        }
        return t;
    }();
    return table;
}

// `history` holds the newest sample in bit 0, the k-th newest in bit k
// (1 = +1). Gathers the even bits 0..30 into bits 0..15, bit 15 into bit 16.
inline std::uint32_t patternIndex(std::uint32_t history) noexcept {
    std::uint32_t even = history & 0x55555555u;
    even = (even | (even >> 1)) & 0x33333333u;
    even = (even | (even >> 2)) & 0x0F0F0F0Fu;
    even = (even | (even >> 4)) & 0x00FF00FFu;
    even = (even | (even >> 8)) & 0x0000FFFFu;
    return even | (((history >> kCentre) & 1u) << 16);
}

}  // namespace

const std::array<float, 31>& downmodulatorTaps() {
    static const std::array<float, kTapCount> taps = makeTaps();
    return taps;
}

void SVCoreDSDDownmodulator::HalfbandDecimatorStage::process(std::span<const std::uint8_t> input, bool isFinal,
                                                             std::vector<std::uint8_t>& output) {
    if (input.empty() && !isFinal) return;
    const auto& taps = downmodulatorTaps();
    const float* table = filterOutputTable().data();
    output.reserve(output.size() + input.size() / 2 + 1);

    // Local copies so the compiler keeps the hot state in registers.
    auto write = static_cast<int>(writeIndex);
    std::int64_t count = sampleCount;
    float state = integrator;
    std::uint8_t partial = partialByte;
    auto bits = static_cast<int>(partialBitCount);

    // Bit k of `recent` is the k-th newest sample; valid once the ring is full.
    auto packRing = [&] {
        std::uint32_t packed = 0;
        for (int k = 0; k < kTapCount; ++k) {
            const int position = (write - 1 - k + 2 * kTapCount) % kTapCount;
            if (history[static_cast<std::size_t>(position)] > 0.0f) packed |= 1u << k;
        }
        return packed;
    };
    bool full = count >= kTapCount;
    std::uint32_t recent = full ? packRing() : 0;
    std::int64_t samplesSinceFull = 0;

    auto quantise = [&](float y) {
        // First-order sigma-delta quantiser back to one bit.
        const float v = y + state;
        const bool high = v >= 0.0f;
        state = v + (high ? -1.0f : 1.0f);
        partial = static_cast<std::uint8_t>(partial | (static_cast<unsigned>(high) << (7 - bits)));
        if (++bits == 8) {
            output.push_back(partial);
            partial = 0;
            bits = 0;
        }
    };

    for (const std::uint8_t byte : input) {
        if (full && (count & 1) == 0) {
            // The common case: a full ring and an even sample count, so the
            // byte's samples pair up and each pair yields one output.
            for (int shift = 6; shift >= 0; shift -= 2) {
                recent = (recent << 2) | ((byte >> shift) & 3u);
                quantise(table[patternIndex(recent)]);
            }
            count += 8;
            samplesSinceFull += 8;
            continue;
        }
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint32_t one = (byte >> bit) & 1u;
            float y = 0.0f;
            if (full) {
                recent = (recent << 1) | one;
                ++samplesSinceFull;
                if (++count & 1) continue;
                y = table[patternIndex(recent)];
            } else {
                // Warm-up: the ring still holds zeros from a fresh start, so
                // sum the taps over it directly.
                history[static_cast<std::size_t>(write)] = one ? 1.0f : -1.0f;
                write = write + 1 == kTapCount ? 0 : write + 1;
                if (++count >= kTapCount) {
                    full = true;
                    recent = packRing();
                }
                if (count & 1) continue;
                const int newest = write == 0 ? kTapCount - 1 : write - 1;
                for (int k = 0; k < kTapCount; ++k) {
                    int position = newest - k;
                    if (position < 0) position += kTapCount;
                    y += taps[static_cast<std::size_t>(k)] * history[static_cast<std::size_t>(position)];
                }
            }

            quantise(y);
        }
    }

    if (isFinal && bits > 0) {
        output.push_back(partial);
        partial = 0;
        bits = 0;
    }
    if (samplesSinceFull > 0) {
        // Back to the ring form: the newest sample just before `write`.
        write = static_cast<int>((write + samplesSinceFull) % kTapCount);
        for (int k = 0; k < kTapCount; ++k) {
            const int position = (write - 1 - k + 2 * kTapCount) % kTapCount;
            history[static_cast<std::size_t>(position)] = ((recent >> k) & 1u) ? 1.0f : -1.0f;
        }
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
