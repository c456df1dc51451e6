#include "Nadrel/Playback/PlaybackSignalPath.hpp"

#include "Nadrel/Playback/SignalPathText.hpp"

#include <vector>

namespace nadrel {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

const char* decodeTransformText(DecodeTransform transform) {
    switch (transform) {
        case DecodeTransform::lossless: return "lossless";
        case DecodeTransform::lossy: return "lossy";
        case DecodeTransform::unknown: break;
    }
    return "unknown";
}

/// The items where declared and verified facts disagree, or nothing.
std::optional<std::string> mismatchText(const SourceFormatFacts& declared, const SourceFormatFacts& verified) {
    std::vector<std::string> items;
    if (declared.sampleRate && verified.sampleRate &&
        signal_text::ratesDiffer(*declared.sampleRate, *verified.sampleRate))
        items.push_back("rate " + signal_text::wholeNumber(*declared.sampleRate) + "≠" +
                        signal_text::wholeNumber(*verified.sampleRate));
    if (declared.bitDepth && verified.bitDepth && *declared.bitDepth != *verified.bitDepth)
        items.push_back("bits " + std::to_string(*declared.bitDepth) + "≠" + std::to_string(*verified.bitDepth));
    if (declared.channels && verified.channels && *declared.channels != *verified.channels)
        items.push_back("channels " + std::to_string(*declared.channels) + "≠" + std::to_string(*verified.channels));
    if (declared.codec && verified.codec) {
        const auto a = signal_text::asciiLower(*declared.codec);
        const auto b = signal_text::asciiLower(*verified.codec);
        if (a != b) items.push_back("codec " + a + "≠" + b);
    }
    if (items.empty()) return std::nullopt;
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ' ';
        text += item;
    }
    return text;
}

}  // namespace

std::string SignalPathFidelity::text() const {
    switch (kind) {
        case Kind::bitPerfect: return "Bit-perfect";
        case Kind::noFurtherProcessing: return "No further processing";
        case Kind::processed: break;
    }
    return "Processed (" + stage + ")";
}

SignalPathFidelity PlaybackSignalPath::firstProcessingStage() const {
    if (!sourceSampleRate || !outputSampleRate || signal_text::ratesDiffer(*sourceSampleRate, *outputSampleRate))
        return SignalPathFidelity::processed("sample-rate conversion");
    if (sourceChannels && outputChannels && *sourceChannels != *outputChannels)
        return SignalPathFidelity::processed("channel mapping");
    if (!unityGain) return SignalPathFidelity::processed("gain");
    if (!mixerBypassed) return SignalPathFidelity::processed("system mixer");
    if (lossyTranscode || decodeTransform != DecodeTransform::lossless)
        return SignalPathFidelity::noFurtherProcessing();
    if (!representation.isMathematicallyLossless) return SignalPathFidelity::processed("representation precision");
    if (sourceLosslessness != SourceFormatFacts::Losslessness::lossless ||
        routeVerification == PlaybackRouteVerification::unverified)
        return SignalPathFidelity::noFurtherProcessing();
    return SignalPathFidelity::bitPerfect();
}

std::string PlaybackSignalPath::diagnosticDescription() const {
    std::string representationText;
    for (const auto& step : representation.steps) {
        if (!representationText.empty()) representationText += " → ";
        representationText += step.text();
    }
    std::vector<std::string> items{
        "fidelity=" + firstProcessingStage().text(),
        std::string("route=") + (routeVerification == PlaybackRouteVerification::verified ? "verified" : "unverified"),
        "rates=" + (sourceSampleRate ? signal_text::wholeNumber(*sourceSampleRate) : std::string("?")) + "->" +
            (outputSampleRate ? signal_text::wholeNumber(*outputSampleRate) : std::string("?")),
        std::string("decodeTransform=") + decodeTransformText(decodeTransform),
        "representation=" + representationText,
        std::string("representationLossless=") + boolText(representation.isMathematicallyLossless),
        std::string("gainUnity=") + boolText(unityGain),
        std::string("mixerBypassed=") + boolText(mixerBypassed),
        std::string("transcodedLossy=") + boolText(lossyTranscode),
    };
    if (declared) items.push_back("declared=" + declared->factsText());
    if (verified) items.push_back("verified=" + verified->factsText());
    if (declared && verified)
        if (auto mismatch = mismatchText(*declared, *verified)) items.push_back("mismatch=" + *mismatch);
    if (deviceName) items.push_back("device=" + *deviceName);
    if (device) items.push_back("deviceFormat=" + device->text());

    std::string line;
    for (const auto& item : items) {
        if (!line.empty()) line += ' ';
        line += item;
    }
    return line;
}

}  // namespace nadrel
