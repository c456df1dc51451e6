#pragma once

#include "SorvanCore/SRC/SVCoreSRCEngineKind.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// What a conversion engine is built from. The windowed-sinc engines read
/// the rates, the channel count, `taps`, `kaiserBeta`, `transitionBandRatio`
/// and `cutoffRatio`; the system converter only the rates and the channel
/// count. The descriptive fields are read by no engine. Nothing is validated
/// here; the engines refuse what they cannot run.
struct SVCoreSRCConfig {
    SVCoreSRCEngineKind kind = SVCoreSRCEngineKind::kaiser;
    std::string profileID;
    std::string displayName;
    std::int64_t inputSampleRate = 0;
    std::int64_t outputSampleRate = 0;
    std::int64_t channels = 0;
    std::optional<std::int64_t> taps;
    std::optional<double> kaiserBeta;
    /// Transition band as a fraction of the lower Nyquist frequency; sets the
    /// passband edge when there is no cutoff.
    std::optional<double> transitionBandRatio;
    /// Passband edge as a fraction of the lower Nyquist frequency.
    std::optional<double> cutoffRatio;
    std::optional<double> rolloff;
    std::optional<double> transitionBandPct;
    std::optional<double> stopbandAttenuationDB;
    std::optional<bool> linearPhase;
    std::optional<std::string> quality;
    std::optional<std::string> notes;

    /// The built-in configuration of `kind` with the given rates and channels.
    static SVCoreSRCConfig referenceProfile(SVCoreSRCEngineKind kind, std::int64_t inputSampleRate,
                                            std::int64_t outputSampleRate, std::int64_t channels);
    static SVCoreSRCConfig kaiserReference(std::int64_t inputSampleRate, std::int64_t outputSampleRate,
                                           std::int64_t channels);
    static SVCoreSRCConfig soxHighQuality(std::int64_t inputSampleRate, std::int64_t outputSampleRate,
                                          std::int64_t channels);
    static SVCoreSRCConfig r8brainReference(std::int64_t inputSampleRate, std::int64_t outputSampleRate,
                                            std::int64_t channels);
    static SVCoreSRCConfig appleReference(std::int64_t inputSampleRate, std::int64_t outputSampleRate,
                                          std::int64_t channels);

    /// Field by field; doubles numerically, so a NaN never compares equal.
    bool operator==(const SVCoreSRCConfig&) const = default;
};

}  // namespace sorvan
