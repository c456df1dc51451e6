#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"

#include "Nadrel/Playback/SignalPathText.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace nadrel {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += PlaybackFormatDisplay::kSeparator;
        text += part;
    }
    return text;
}

bool isDSDName(const std::string& codec) {
    const auto lower = signal_text::asciiLower(codec);
    return lower == "dsf" || lower == "dff" || lower == "dsd";
}

std::optional<SourceFormatFacts> sourceFacts(const Track& track, const std::optional<PlaybackSignalPath>& path) {
    if (path && path->verified) return path->verified;
    if (path && path->declared) return path->declared;
    if (!track.sourceFormat) return std::nullopt;
    const auto& format = *track.sourceFormat;
    SourceFormatFacts facts;
    facts.codec = format.codec;
    if (format.sampleRate) facts.sampleRate = static_cast<double>(*format.sampleRate);
    facts.bitDepth = format.bitDepth;
    facts.channels = format.channels;
    return facts;
}

std::string sourceLineOf(const std::optional<SourceFormatFacts>& facts) {
    if (!facts) return {};
    std::vector<std::string> parts;
    if (facts->codec && !facts->codec->empty()) parts.push_back(signal_text::asciiUpper(*facts->codec));
    if (facts->bitDepth) parts.push_back(std::to_string(*facts->bitDepth) + "-bit");
    parts.push_back(PlaybackFormatDisplay::rateText(facts->sampleRate));
    return joined(parts);
}

std::string formatName(sorvan::SVStreamingFormat format) {
    switch (format) {
    case sorvan::SVStreamingFormat::opus: return "opus";
    case sorvan::SVStreamingFormat::mp3: return "mp3";
    case sorvan::SVStreamingFormat::original: break;
    }
    return "original";
}

std::string deliveryWord(std::optional<DeliveryKind> kind) {
    if (!kind) return "none";
    switch (*kind) {
    case DeliveryKind::transcoded: return "transcoded";
    case DeliveryKind::offline: return "offline";
    case DeliveryKind::direct: break;
    }
    return "direct";
}

}  // namespace

std::string PlaybackFormatDisplay::rateText(std::optional<double> hertz) {
    if (!hertz || !std::isfinite(*hertz) || *hertz <= 0) return {};
    const double rate = *hertz;
    const auto scaled = [](double value, const char* unit) {
        const double rounded = std::round(value * 10) / 10;
        char text[64];
        if (rounded == std::floor(rounded))
            std::snprintf(text, sizeof text, "%.0f%s", rounded, unit);
        else
            std::snprintf(text, sizeof text, "%.1f%s", rounded, unit);
        return std::string(text);
    };
    if (rate >= 1'000'000) return scaled(rate / 1'000'000, " MHz");
    if (rate >= 1'000) return scaled(rate / 1'000, " kHz");
    char text[32];
    std::snprintf(text, sizeof text, "%.0f Hz", std::round(rate));
    return text;
}

std::optional<PlaybackFormatDisplay> PlaybackFormatDisplay::make(const std::optional<Track>& track,
                                                                 std::optional<DeliveryKind> deliveryKind,
                                                                 const std::optional<PlaybackSignalPath>& signalPath,
                                                                 const PlaybackOutputStatus& outputStatus,
                                                                 const sorvan::SVStreamingPolicy& streamingPolicy,
                                                                 sorvan::SVStreamNetworkContext networkContext) {
    if (!track) return std::nullopt;
    PlaybackFormatDisplay display;
    const auto facts = sourceFacts(*track, signalPath);
    display.sourceLine = sourceLineOf(facts);
    std::string route;

    if (outputStatus.isExclusivePCM() && signalPath) {
        const auto fidelity = signalPath->firstProcessingStage();
        display.isBitPerfect = fidelity.kind == SignalPathFidelity::Kind::bitPerfect;
        const bool hasCodec = facts && facts->codec && !facts->codec->empty();
        const bool dsd = hasCodec && isDSDName(*facts->codec);
        std::vector<std::string> parts;
        if (display.isBitPerfect) parts.emplace_back("BIT-PERFECT");
        parts.push_back(hasCodec && !dsd ? signal_text::asciiUpper(*facts->codec) : std::string("PCM"));
        if (facts && facts->bitDepth && !dsd) parts.push_back(std::to_string(*facts->bitDepth) + "-bit");
        parts.push_back(rateText(signalPath->outputSampleRate));
        display.outputLine = joined(parts);
        route = "exclusive fidelity=" + fidelity.text() + " route=" +
                (signalPath->routeVerification == PlaybackRouteVerification::verified ? "verified" : "unverified");
    } else if (!outputStatus.isExclusivePCM() && deliveryKind == DeliveryKind::transcoded) {
        const auto& profile = networkContext == sorvan::SVStreamNetworkContext::cellular ? streamingPolicy.cellular
                                                                                         : streamingPolicy.wifi;
        const std::string bitrate =
            profile.bitrateKbps ? std::string(kSeparator) + std::to_string(*profile.bitrateKbps) + " kbps" : "";
        const auto name = formatName(profile.format);
        display.outputLine = signal_text::asciiUpper(name) + bitrate;
        route = "serverTranscode=" + name + bitrate;
    } else {
        display.outputLine = joined({"ORIGINAL", display.sourceLine});
        route = "standard route=system";
    }

    display.diagnosticSummary = "source=[" + display.sourceLine + "] output=[" + display.outputLine +
                                "] delivery=" + deliveryWord(deliveryKind) + " " + route;
    return display;
}

}  // namespace nadrel
