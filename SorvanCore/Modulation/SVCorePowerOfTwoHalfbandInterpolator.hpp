#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvan {

/// Raises the rate of one float signal by a power of two through identical
/// 2× stages. Each stage is a Blackman-windowed half-band sinc (DC gain 2,
/// which the zero-stuffing of interpolation needs) split into its two
/// polyphase branches, with the zero taps removed. Every stage keeps the
/// input history its longest tap reads, so any block split gives the same
/// output. No reset: a new signal takes a new interpolator.
class SVCorePowerOfTwoHalfbandInterpolator {
public:
    struct Tap {
        /// Input samples back from the newest.
        std::int64_t delay = 0;
        float coefficient = 0;
        bool operator==(const Tap&) const = default;
    };

    struct Stage {
        std::vector<Tap> phase0;
        std::vector<Tap> phase1;
        std::int64_t maximumDelay = 0;
        /// Oldest first; `maximumDelay` samples between calls once filled.
        std::vector<float> history;

        /// Two outputs per input sample.
        std::vector<float> process(std::span<const float> input);
    };

    /// The stage of a `tapCount`-tap prototype (odd, at least 7).
    static Stage makeStage(std::int64_t tapCount);

    /// None when `factor` is below 1 or not a power of two, or the tap count
    /// is even or below 7.
    static std::optional<SVCorePowerOfTwoHalfbandInterpolator> make(std::int64_t factor, std::int64_t tapCountPerStage);

    std::int64_t factor() const noexcept { return factor_; }
    const std::vector<Stage>& stages() const noexcept { return stages_; }

    /// `factor` times as many samples; the input itself with no stages.
    std::vector<float> process(std::span<const float> input);

private:
    SVCorePowerOfTwoHalfbandInterpolator(std::int64_t factor, std::vector<Stage> stages)
        : factor_(factor), stages_(std::move(stages)) {}

    std::int64_t factor_;
    std::vector<Stage> stages_;
};

}  // namespace sorvan
