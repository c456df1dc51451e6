#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sorvan {

/// Streaming windowed-sinc sample-rate conversion of interleaved PCM
/// between integer rates. Conventions:
/// - Output frame k lies at input frame k × (input rate ÷ output rate),
///   accumulated by repeated addition: frame 0 is centred on input frame 0,
///   no delay. Each output frame is one dot product of `taps` input frames
///   with a Kaiser-windowed sinc, normalised to unity DC gain.
/// - Kernels are cached per fractional phase (1/1024 of an input frame, no
///   interpolation); the kernel kept for a phase is the one of the first
///   output frame that fell into it.
/// - A frame is rendered as soon as its support is complete, so block sizes
///   do not change the output. The flush pads `taps`/2 zeros and renders up
///   to the rounded total input × output rate ÷ input rate.
/// - Output is limited to −1.0 … 0.99999988.
/// - No reset: a new stream takes a new resampler. One thread at a time.
class SVCoreSRCBaselineResampler {
public:
    /// Larger kernels or channel counts are refused (they would only
    /// exhaust memory).
    static constexpr std::int64_t kMaxTaps = 65536;
    static constexpr std::int64_t kMaxChannels = 1024;

    /// None when a rate or the channel count is below 1, or `taps` is below
    /// 16 or odd (or above the limits).
    static std::unique_ptr<SVCoreSRCBaselineResampler> make(std::int64_t inputSampleRate, std::int64_t outputSampleRate,
                                                            std::int64_t channels, std::int64_t taps, double kaiserBeta,
                                                            double transitionBandRatio,
                                                            std::optional<double> cutoffRatio);

    std::vector<float> processFloat32(std::span<const float> interleaved);
    std::vector<float> finalizeFloat32();
    /// Interleaved signed 16-bit little-endian forms of the same operations.
    std::vector<std::uint8_t> process(std::span<const std::uint8_t> interleavedPCM16);
    std::vector<std::uint8_t> finalize();

    std::int64_t taps() const noexcept { return taps_; }
    double kaiserBeta() const noexcept { return kaiserBeta_; }
    double transitionBandRatio() const noexcept { return transitionBandRatio_; }
    std::optional<double> cutoffRatio() const noexcept { return cutoffRatio_; }
    /// λ: the kernel's bandwidth relative to the input Nyquist frequency.
    double lowpassScale() const noexcept { return lowpassScale_; }
    std::int64_t totalInputFrames() const noexcept { return totalInputFrames_; }
    std::int64_t outputFramesProduced() const noexcept { return outputFramesProduced_; }
    std::optional<std::int64_t> expectedOutputFrames() const noexcept { return expectedOutputFrames_; }

    /// I0 by the Abramowitz and Stegun polynomials (9.8.1, 9.8.2).
    static double besselI0(double x) noexcept;

private:
    SVCoreSRCBaselineResampler() = default;

    struct Kernel {
        std::vector<double> coeffs;
        double sum = 0;
    };

    void append(std::span<const float> interleaved);
    std::vector<float> render();
    void renderFrame(const Kernel& k, std::int64_t start, std::vector<float>& out) const;
    void renderPair(const Kernel& ka, std::int64_t startA, const Kernel& kb, std::int64_t startB,
                    std::vector<float>& out) const;
    const Kernel& kernel(double position);
    void compact();
    std::int64_t available() const noexcept;

    std::int64_t inputSampleRate_ = 0;
    std::int64_t outputSampleRate_ = 0;
    std::int64_t channels_ = 0;
    std::int64_t taps_ = 0;
    double kaiserBeta_ = 0;
    double transitionBandRatio_ = 0;
    std::optional<double> cutoffRatio_;
    std::int64_t halfTaps_ = 0;
    double sourceStep_ = 0;
    double lowpassScale_ = 0;
    std::vector<double> kaiserWindow_;
    double i0Beta_ = 0;
    std::vector<std::vector<float>> channelBuffers_;
    std::int64_t bufferStartFrame_ = 0;
    std::int64_t bufferOffset_ = 0;
    std::int64_t totalInputFrames_ = 0;
    double nextOutputPosition_ = 0;
    std::int64_t outputFramesProduced_ = 0;
    std::optional<std::int64_t> expectedOutputFrames_;
    bool didFinalize_ = false;
    std::vector<std::optional<Kernel>> kernelCache_;
};

}  // namespace sorvan
