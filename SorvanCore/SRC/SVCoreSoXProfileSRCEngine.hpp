#pragma once

#include "SorvanCore/SRC/SVCoreWindowedSincSRCEngine.hpp"

namespace sorvan {

/// Windowed-sinc conversion with SoX-like defaults: 224 taps, β 16, passband
/// edge at 0.95 of the lower Nyquist frequency (the cutoff always wins over
/// the transition band).
class SVCoreSoXProfileSRCEngine final : public SVCoreWindowedSincSRCEngine {
public:
    static constexpr Defaults kDefaults{224, 16.0, 0.15, 0.95};

    /// None when the resampler cannot be built from the configuration: a
    /// rate or the channel count below 1, or a tap count below 16 or odd.
    static std::unique_ptr<SVCoreSoXProfileSRCEngine> make(const SVCoreSRCConfig& config);

private:
    using SVCoreWindowedSincSRCEngine::SVCoreWindowedSincSRCEngine;
};

}  // namespace sorvan
