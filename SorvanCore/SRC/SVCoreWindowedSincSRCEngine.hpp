#pragma once

#include "SorvanCore/SRC/SVCoreSRCBaselineResampler.hpp"
#include "SorvanCore/SRC/SVCoreSRCEngine.hpp"

#include <memory>
#include <optional>

namespace sorvan {

/// The engine contract over the windowed-sinc resampler, with filter
/// defaults for the fields a configuration leaves absent. The Kaiser and
/// SoX-profile engines differ only in those defaults. The kind field is not
/// consulted: a configuration of any kind is converted.
class SVCoreWindowedSincSRCEngine : public SVCoreSRCEngine {
public:
    struct Defaults {
        std::int64_t taps;
        double kaiserBeta;
        double transitionBandRatio;
        std::optional<double> cutoffRatio;
    };

    const SVCoreSRCConfig& config() const noexcept override { return config_; }
    std::vector<float> processFloat32(std::span<const float> interleaved) override;
    /// A new resampler from the stored configuration; the old stream's
    /// history, counters, kernels and flush state go with the old one.
    void reset() override;
    std::vector<float> finalizeFloat32() override;

    /// The current stream's resampler (its parameters show the defaults used).
    const SVCoreSRCBaselineResampler& resampler() const noexcept { return *resampler_; }

protected:
    SVCoreWindowedSincSRCEngine(SVCoreSRCConfig config, Defaults defaults,
                                std::unique_ptr<SVCoreSRCBaselineResampler> resampler);
    static std::unique_ptr<SVCoreSRCBaselineResampler> makeResampler(const SVCoreSRCConfig& config,
                                                                     const Defaults& defaults);

private:
    SVCoreSRCConfig config_;
    Defaults defaults_;
    std::unique_ptr<SVCoreSRCBaselineResampler> resampler_;
};

}  // namespace sorvan
