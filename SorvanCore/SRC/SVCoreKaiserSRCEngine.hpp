#pragma once

#include "SorvanCore/SRC/SVCoreWindowedSincSRCEngine.hpp"

namespace sorvan {

/// Windowed-sinc conversion with the production Kaiser defaults: 224 taps,
/// β 13.5, passband edge at 1 − 0.0075 of the lower Nyquist frequency.
class SVCoreKaiserSRCEngine final : public SVCoreWindowedSincSRCEngine {
public:
    static constexpr Defaults kDefaults{224, 13.5, 0.0075, std::nullopt};

    /// None when the resampler cannot be built from the configuration: a
    /// rate or the channel count below 1, or a tap count below 16 or odd.
    static std::unique_ptr<SVCoreKaiserSRCEngine> make(const SVCoreSRCConfig& config);

private:
    using SVCoreWindowedSincSRCEngine::SVCoreWindowedSincSRCEngine;
};

}  // namespace sorvan
