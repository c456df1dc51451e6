#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorvan {

// Lowers the rate of 1-bit DSD by 2, 4 or 8 without leaving the DSD domain.
// Conventions:
// - Input and output are one byte buffer per channel, most-significant-bit
//   first (the earliest sample in bit 7).
// - Each halving is one stage: a 31-tap half-band FIR (Blackman-windowed
//   sinc, DC gain 1, so the level is kept) evaluated on every second input
//   bit, followed by a first-order sigma-delta quantiser back to one bit.
//   Stages are chained per channel; a stream may be cut into pieces of any
//   size, the output bits do not depend on the cut (8 input bytes make 4
//   output bytes per stage).
// - A final call flushes each stage's partly filled output byte (low bits
//   zero) but keeps the filter state; reset() starts over.

/// The 31 half-band taps, computed once on first use and shared.
const std::array<float, 31>& downmodulatorTaps();

class SVCoreDSDDownmodulator final {
public:
    struct HalfbandDecimatorStage {
        std::array<float, 31> history{};
        std::int64_t writeIndex = 0;
        std::int64_t sampleCount = 0;
        float integrator = 0;
        std::uint8_t partialByte = 0;
        std::int64_t partialBitCount = 0;

        /// Appends this stage's output for `input` to `output`.
        void process(std::span<const std::uint8_t> input, bool isFinal, std::vector<std::uint8_t>& output);
    };

    struct ChannelCascade {
        std::vector<HalfbandDecimatorStage> stages;
    };

    /// None unless `ratio` is 1, 2, 4 or 8. A channel count below 1 makes
    /// one cascade.
    static std::unique_ptr<SVCoreDSDDownmodulator> make(std::int64_t channelCount, std::int64_t ratio);

    std::int64_t ratio() const noexcept { return ratio_; }
    std::int64_t channelCount() const noexcept { return static_cast<std::int64_t>(cascades_.size()); }

    /// One buffer per channel at the input rate ÷ ratio. Ratio 1 returns the
    /// input; a buffer count other than the channel count returns one empty
    /// buffer per channel and processes nothing.
    std::vector<std::vector<std::uint8_t>> process(std::span<const std::vector<std::uint8_t>> channels,
                                                   bool isFinal);

    /// Fresh stages for every channel (same channel count and ratio).
    void reset();

private:
    SVCoreDSDDownmodulator(std::int64_t channelCount, std::int64_t ratio);

    std::int64_t ratio_;
    std::vector<ChannelCascade> cascades_;
};

}  // namespace sorvan
