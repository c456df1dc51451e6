/*
 * Pairs the configuration with SoX-like defaults and a resampler built from both, giving null when
 * that resampler cannot be built.
 */
#include "SorvanCore/SRC/SVCoreSoXProfileSRCEngine.hpp"

namespace sorvan {

std::unique_ptr<SVCoreSoXProfileSRCEngine> SVCoreSoXProfileSRCEngine::make(const SVCoreSRCConfig& config) {
    auto resampler = makeResampler(config, kDefaults);
    if (!resampler) return nullptr;
    return std::unique_ptr<SVCoreSoXProfileSRCEngine>(
        new SVCoreSoXProfileSRCEngine(config, kDefaults, std::move(resampler)));
}

}  // namespace sorvan
