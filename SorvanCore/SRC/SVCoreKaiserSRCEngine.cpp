/*
 * Builds the resampler from the configuration and kDefaults before the engine itself, so a refusal
 * yields null and no engine.
 */
#include "SorvanCore/SRC/SVCoreKaiserSRCEngine.hpp"

namespace sorvan {

std::unique_ptr<SVCoreKaiserSRCEngine> SVCoreKaiserSRCEngine::make(const SVCoreSRCConfig& config) {
    auto resampler = makeResampler(config, kDefaults);
    if (!resampler) return nullptr;
    return std::unique_ptr<SVCoreKaiserSRCEngine>(new SVCoreKaiserSRCEngine(config, kDefaults, std::move(resampler)));
}

}  // namespace sorvan
