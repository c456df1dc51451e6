/*
 * Fills in a configuration for each engine kind from fixed values plus the caller's rates and
 * channel count. The four named functions only pick the kind and forward to referenceProfile, so
 * the values live in one place. Nothing is checked, and zero or negative rates are copied as they
 * are.
 */
#include "SorvanCore/SRC/SVCoreSRCConfig.hpp"

namespace sorvan {

SVCoreSRCConfig SVCoreSRCConfig::referenceProfile(SVCoreSRCEngineKind kind, std::int64_t inputSampleRate,
                                                  std::int64_t outputSampleRate, std::int64_t channels) {
    // Optional fields that a case does not set stay empty, which tells "not part of this profile"
    // apart from a real value.
    SVCoreSRCConfig config;
    config.kind = kind;
    config.inputSampleRate = inputSampleRate;
    config.outputSampleRate = outputSampleRate;
    config.channels = channels;
    switch (kind) {
        // Taps, β and transition band equal SVCoreKaiserSRCEngine::kDefaults; change both together
        // or the profile and the engine's defaults drift apart. Without a cutoff, the passband
        // edge is 1 − 0.0075 = 0.9925.
        case SVCoreSRCEngineKind::kaiser:
            config.profileID = "sorvan.src.v2.mobile.reference";
            config.displayName = "Kaiser 224 (production)";
            config.taps = 224;
            config.kaiserBeta = 13.5;
            config.transitionBandRatio = 0.0075;
            config.notes = "Production default; windowed-sinc with Kaiser window.";
            break;
        // Because a cutoff is set, the resampler takes 0.95 as the passband edge; the transition
        // band alone would give 0.85. The rolloff is only descriptive.
        case SVCoreSRCEngineKind::soxProfile:
            config.profileID = "sorvan.src.sox-style.hq";
            config.displayName = "SoX-style HQ (simulated)";
            config.taps = 224;
            config.kaiserBeta = 16.0;
            config.transitionBandRatio = 0.15;
            config.cutoffRatio = 0.95;
            config.rolloff = 0.8;
            config.notes =
                "SoX parameters beta 16 / rolloff 0.80 / cutoff 0.95; simulated with the self-developed engine.";
            break;
        // Taps and β stay empty, as this profile is described by transition width and attenuation
        // instead.
        case SVCoreSRCEngineKind::r8brain:
            config.profileID = "r8brain.180db.2pct";
            config.displayName = "r8brain (lab)";
            config.transitionBandPct = 2.0;
            config.stopbandAttenuationDB = 180.0;
            config.linearPhase = true;
            config.notes = "CDSPResampler24; bundled version fixes 180.15 dB linear-phase parameters.";
            break;
        case SVCoreSRCEngineKind::apple:
            config.profileID = "apple.avconverter.max";
            config.displayName = "Apple AVAudioConverter";
            config.quality = "max";
            config.notes = "System converter at AVAudioQuality.max; reference/fallback.";
            break;
    }
    return config;
}

SVCoreSRCConfig SVCoreSRCConfig::kaiserReference(std::int64_t in, std::int64_t out, std::int64_t channels) {
    return referenceProfile(SVCoreSRCEngineKind::kaiser, in, out, channels);
}
SVCoreSRCConfig SVCoreSRCConfig::soxHighQuality(std::int64_t in, std::int64_t out, std::int64_t channels) {
    return referenceProfile(SVCoreSRCEngineKind::soxProfile, in, out, channels);
}
SVCoreSRCConfig SVCoreSRCConfig::r8brainReference(std::int64_t in, std::int64_t out, std::int64_t channels) {
    return referenceProfile(SVCoreSRCEngineKind::r8brain, in, out, channels);
}
SVCoreSRCConfig SVCoreSRCConfig::appleReference(std::int64_t in, std::int64_t out, std::int64_t channels) {
    return referenceProfile(SVCoreSRCEngineKind::apple, in, out, channels);
}

}  // namespace sorvan
