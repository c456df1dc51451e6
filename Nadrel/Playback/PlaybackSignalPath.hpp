#pragma once

#include "Nadrel/Playback/RepresentationChain.hpp"
#include "Nadrel/Playback/SourceFormatFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// Whether decoding restores the source's samples exactly.
enum class DecodeTransform { lossless, lossy, unknown };

/// Whether the device route was verified to carry the stream as sent.
enum class PlaybackRouteVerification { verified, unverified };

/// The verdict over a signal path: bit-perfect, nothing further altered
/// after an already lossy or unverifiable step, or the first stage that
/// alters the signal.
struct SignalPathFidelity {
    enum class Kind { bitPerfect, noFurtherProcessing, processed };

    Kind kind = Kind::bitPerfect;
    std::string stage;  // for processed: "sample-rate conversion", "channel mapping", "gain", ...

    static SignalPathFidelity bitPerfect() { return {Kind::bitPerfect, {}}; }
    static SignalPathFidelity noFurtherProcessing() { return {Kind::noFurtherProcessing, {}}; }
    static SignalPathFidelity processed(std::string stage) { return {Kind::processed, std::move(stage)}; }

    bool operator==(const SignalPathFidelity&) const = default;
    /// "Bit-perfect", "No further processing", "Processed (<stage>)".
    std::string text() const;
};

/// The exclusive backend's description of the whole path of the current
/// track, from what the catalogue declares to what the device receives.
struct PlaybackSignalPath {
    std::optional<SourceFormatFacts> declared;
    std::optional<SourceFormatFacts> verified;
    std::optional<PCMEncoding> processing;
    std::optional<PCMEncoding> device;
    std::optional<std::string> deviceName;
    std::optional<double> sourceSampleRate;
    std::optional<double> outputSampleRate;
    std::optional<std::int64_t> sourceChannels;
    std::optional<std::int64_t> outputChannels;
    RepresentationChain representation;
    DecodeTransform decodeTransform = DecodeTransform::unknown;
    bool unityGain = false;
    bool mixerBypassed = false;
    bool lossyTranscode = false;
    SourceFormatFacts::Losslessness sourceLosslessness = SourceFormatFacts::Losslessness::unknown;
    PlaybackRouteVerification routeVerification = PlaybackRouteVerification::unverified;

    bool operator==(const PlaybackSignalPath&) const = default;

    /// The first rule that applies: a rate change (or an unknown rate),
    /// channel mapping, gain and the desktop mixer are processing; a lossy
    /// step before them leaves "no further processing"; then the sample
    /// representation; then an unknown source or unverified route again
    /// gives "no further processing"; otherwise bit-perfect.
    SignalPathFidelity firstProcessingStage() const;

    /// One line of key=value items for the diagnostic log.
    std::string diagnosticDescription() const;
};

}  // namespace nadrel
