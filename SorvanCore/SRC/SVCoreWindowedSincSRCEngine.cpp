/*
 * Adapts the baseline resampler to the engine contract: a configuration and a set of defaults are
 * merged into one resampler, which then does all the conversion. The engine keeps both inputs so
 * that a reset can build an equal resampler for a new stream.
 */
#include "SorvanCore/SRC/SVCoreWindowedSincSRCEngine.hpp"

namespace sorvan {

SVCoreWindowedSincSRCEngine::SVCoreWindowedSincSRCEngine(SVCoreSRCConfig config, Defaults defaults,
                                                         std::unique_ptr<SVCoreSRCBaselineResampler> resampler)
    : config_(std::move(config)), defaults_(defaults), resampler_(std::move(resampler)) {}

std::unique_ptr<SVCoreSRCBaselineResampler> SVCoreWindowedSincSRCEngine::makeResampler(const SVCoreSRCConfig& config,
                                                                                       const Defaults& defaults) {
    // A field set in the configuration wins over its default. The cutoff is passed on as an
    // optional, so it stays absent when neither side gives one.
    return SVCoreSRCBaselineResampler::make(config.inputSampleRate, config.outputSampleRate, config.channels,
                                            config.taps.value_or(defaults.taps),
                                            config.kaiserBeta.value_or(defaults.kaiserBeta),
                                            config.transitionBandRatio.value_or(defaults.transitionBandRatio),
                                            config.cutoffRatio ? config.cutoffRatio : defaults.cutoffRatio);
}

std::vector<float> SVCoreWindowedSincSRCEngine::processFloat32(std::span<const float> interleaved) {
    if (interleaved.empty()) return {};
    return resampler_->processFloat32(interleaved);
}

void SVCoreWindowedSincSRCEngine::reset() {
    // The old resampler is replaced only once a new one exists; otherwise it stays, history
    // included, and resampler_ is not set to null here.
    if (auto fresh = makeResampler(config_, defaults_)) resampler_ = std::move(fresh);
}

std::vector<float> SVCoreWindowedSincSRCEngine::finalizeFloat32() {
    return resampler_->finalizeFloat32();
}

}  // namespace sorvan
