#pragma once

// Per-channel decimating FIR filters for DSD. Both compute
//   y[n] = Σ taps[k] · x[n − k]   at n = factor − 1, 2·factor − 1, …
// over the bipolar input x (±1.0, zeros before the first sample); they
// differ in how input arrives and in the output form. A state belongs to one
// channel of one decode and one thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvan {

/// Ring decimator: fed one msbFirst data byte at a time, yields 16-bit PCM.
/// The factor is at least 8, so a byte completes at most one output.
struct DecimationFilterState {
    std::int64_t decimationFactor = 8;
    /// Tap 0 meets the newest bit.
    std::vector<float> taps;
    float outputGain = 1.0f;
    /// The most recent input samples, one per tap (at least 1).
    std::vector<float> ring;
    std::int64_t writeIndex = 0;
    std::int64_t stageCounter = 0;

    /// Factor raised to at least 8.
    DecimationFilterState(std::int64_t decimationFactor, std::vector<float> taps);

    /// The sample this byte completes, if any; its bits are taken from bit 7 down.
    std::optional<std::int16_t> feed(std::uint8_t msbFirstByte) noexcept;

    /// The same as feeding each byte in turn (bit-identical outputs, same
    /// state afterwards), for a whole run at once: the bytes are expanded
    /// through an 8-floats-per-byte table of their bit order (2,048 entries)
    /// and several outputs are summed side by side, each still tap by tap in
    /// ascending order. Appends the samples to `out`.
    void feedRun(std::span<const std::uint8_t> bytes, const float* expansion, std::vector<std::int16_t>& out);

private:
    std::vector<float> window_;
};

/// Block decimator: fed runs of bipolar samples, yields raw float PCM (no
/// clamping; near ±1 with unity-gain taps). Keeps tap count − 1 samples of
/// history between calls, so chunking never changes the output.
struct BlockDecimatorState {
    std::int64_t decimationFactor = 1;
    /// The taps, last first.
    std::vector<float> reversedTaps;
    float outputGain = 1.0f;
    std::int64_t historyLength = 0;
    std::vector<float> history;
    /// Input samples so far modulo the factor.
    std::int64_t phase = 0;

    /// Factor raised to at least 1.
    BlockDecimatorState(std::int64_t decimationFactor, const std::vector<float>& taps);

    /// Appends to `out` the outputs that `input` completes; an empty run does nothing.
    void feed(std::span<const float> input, std::vector<float>& out);
    /// The same for bytes expanded through an 8-floats-per-byte table (2,048 entries).
    void feedBytes(std::span<const std::uint8_t> bytes, const float* expansion, std::vector<float>& out);

private:
    /// Runs the filter over window_ (history followed by n new samples).
    void filterWindow(std::size_t n, std::vector<float>& out);

    std::vector<float> window_;
};

}  // namespace sorvan
