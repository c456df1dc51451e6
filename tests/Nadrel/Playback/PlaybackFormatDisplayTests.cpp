#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using sorvan::SVStreamingFormat;
using sorvan::SVStreamingPolicy;
using sorvan::SVStreamNetworkContext;
using sorvan::SVStreamProfile;

Track trackWith(std::optional<AudioFormatFacts> format) {
    Track track;
    track.id = "t1";
    track.sourceFormat = std::move(format);
    return track;
}

PlaybackSignalPath exclusivePath(SourceFormatFacts verified, double outputRate) {
    PlaybackSignalPath path;
    path.verified = std::move(verified);
    path.sourceSampleRate = outputRate;
    path.outputSampleRate = outputRate;
    path.sourceChannels = 2;
    path.outputChannels = 2;
    path.representation = RepresentationChain(PCMEncoding::integer(16), std::nullopt, PCMEncoding::integer(24));
    path.decodeTransform = DecodeTransform::lossless;
    path.unityGain = true;
    path.mixerBypassed = true;
    path.sourceLosslessness = SourceFormatFacts::Losslessness::lossless;
    path.routeVerification = PlaybackRouteVerification::verified;
    return path;
}

SVStreamingPolicy policy() {
    SVStreamingPolicy policy;
    policy.wifi = {SVStreamingFormat::mp3, 320};
    policy.cellular = {SVStreamingFormat::opus, 128};
    policy.webDefault = {SVStreamingFormat::original, std::nullopt};
    return policy;
}

TEST(PlaybackFormatDisplay, NoTrackNoDisplay) {
    EXPECT_EQ(PlaybackFormatDisplay::make(std::nullopt, DeliveryKind::direct, exclusivePath({}, 44100),
                                          PlaybackOutputStatus::exclusivePCM("DAC", 44100, true), policy(),
                                          SVStreamNetworkContext::desktop),
              std::nullopt);
}

TEST(PlaybackFormatDisplay, LinesBadgeAndSummaryFollowTheFirstCaseThatApplies) {
    const auto flac = trackWith(AudioFormatFacts{"flac", 96000, 24, 2});
    const auto exclusive = PlaybackOutputStatus::exclusivePCM("DAC", 44100, true);
    auto processed = exclusivePath({"alac", 44100.0, 16, 2}, 48000);
    processed.sourceSampleRate = 44100;
    processed.routeVerification = PlaybackRouteVerification::unverified;
    auto dsd = exclusivePath({"DSF", 2822400.0, 1, 2}, 176400);
    dsd.sourceSampleRate = 2822400;
    struct Row {
        const char* name;
        Track track;
        std::optional<DeliveryKind> delivery;
        std::optional<PlaybackSignalPath> path;
        PlaybackOutputStatus status;
        SVStreamNetworkContext context;
        PlaybackFormatDisplay expected;
    };
    const Row rows[] = {
        {"catalogue facts on standard output", flac, DeliveryKind::direct, std::nullopt,
         PlaybackOutputStatus::standard(), SVStreamNetworkContext::desktop,
         {"FLAC · 24-bit · 96 kHz", "ORIGINAL · FLAC · 24-bit · 96 kHz", false,
          "source=[FLAC · 24-bit · 96 kHz] output=[ORIGINAL · FLAC · 24-bit · 96 kHz] delivery=direct standard "
          "route=system"}},
        {"no format facts", trackWith(std::nullopt), std::nullopt, std::nullopt, PlaybackOutputStatus::standard(),
         SVStreamNetworkContext::desktop,
         {"", "ORIGINAL", false, "source=[] output=[ORIGINAL] delivery=none standard route=system"}},
        {"exclusive and bit-perfect", flac, DeliveryKind::offline, exclusivePath({"alac", 44100.0, 16, 2}, 44100),
         exclusive, SVStreamNetworkContext::desktop,
         {"ALAC · 16-bit · 44.1 kHz", "BIT-PERFECT · ALAC · 16-bit · 44.1 kHz", true,
          "source=[ALAC · 16-bit · 44.1 kHz] output=[BIT-PERFECT · ALAC · 16-bit · 44.1 kHz] delivery=offline "
          "exclusive fidelity=Bit-perfect route=verified"}},
        {"exclusive and resampled", flac, DeliveryKind::direct, processed, exclusive,
         SVStreamNetworkContext::desktop,
         {"ALAC · 16-bit · 44.1 kHz", "ALAC · 16-bit · 48 kHz", false,
          "source=[ALAC · 16-bit · 44.1 kHz] output=[ALAC · 16-bit · 48 kHz] delivery=direct "
          "exclusive fidelity=Processed (sample-rate conversion) route=unverified"}},
        {"exclusive DSD reads PCM without bits", flac, DeliveryKind::offline,
         dsd, exclusive, SVStreamNetworkContext::desktop,
         {"DSF · 1-bit · 2.8 MHz", "PCM · 176.4 kHz", false,
          "source=[DSF · 1-bit · 2.8 MHz] output=[PCM · 176.4 kHz] delivery=offline exclusive fidelity=Processed "
          "(sample-rate conversion) route=verified"}},
        {"transcode on cellular", flac, DeliveryKind::transcoded, std::nullopt, PlaybackOutputStatus::standard(),
         SVStreamNetworkContext::cellular,
         {"FLAC · 24-bit · 96 kHz", "OPUS · 128 kbps", false,
          "source=[FLAC · 24-bit · 96 kHz] output=[OPUS · 128 kbps] delivery=transcoded serverTranscode=opus · 128 "
          "kbps"}},
        {"transcode on the desktop uses the wifi profile", flac, DeliveryKind::transcoded, std::nullopt,
         PlaybackOutputStatus::unavailable("busy"), SVStreamNetworkContext::desktop,
         {"FLAC · 24-bit · 96 kHz", "MP3 · 320 kbps", false,
          "source=[FLAC · 24-bit · 96 kHz] output=[MP3 · 320 kbps] delivery=transcoded serverTranscode=mp3 · 320 "
          "kbps"}},
        {"exclusive wins over a transcode", flac, DeliveryKind::transcoded,
         exclusivePath({"alac", 44100.0, 16, 2}, 44100), exclusive, SVStreamNetworkContext::cellular,
         {"ALAC · 16-bit · 44.1 kHz", "BIT-PERFECT · ALAC · 16-bit · 44.1 kHz", true,
          "source=[ALAC · 16-bit · 44.1 kHz] output=[BIT-PERFECT · ALAC · 16-bit · 44.1 kHz] delivery=transcoded "
          "exclusive fidelity=Bit-perfect route=verified"}},
        {"exclusive status without a path is standard", flac, DeliveryKind::direct, std::nullopt, exclusive,
         SVStreamNetworkContext::desktop,
         {"FLAC · 24-bit · 96 kHz", "ORIGINAL · FLAC · 24-bit · 96 kHz", false,
          "source=[FLAC · 24-bit · 96 kHz] output=[ORIGINAL · FLAC · 24-bit · 96 kHz] delivery=direct standard "
          "route=system"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto display = PlaybackFormatDisplay::make(row.track, row.delivery, row.path, row.status, policy(),
                                                         row.context);
        ASSERT_TRUE(display.has_value());
        EXPECT_EQ(display->sourceLine, row.expected.sourceLine);
        EXPECT_EQ(display->outputLine, row.expected.outputLine);
        EXPECT_EQ(display->isBitPerfect, row.expected.isBitPerfect);
        EXPECT_EQ(display->diagnosticSummary, row.expected.diagnosticSummary);
    }
}

TEST(PlaybackFormatDisplay, RateText) {
    const std::pair<std::optional<double>, const char*> rows[] = {
        {44100, "44.1 kHz"},  {48000, "48 kHz"},    {2822400, "2.8 MHz"}, {352800, "352.8 kHz"},
        {1000, "1 kHz"},      {999.5, "1000 Hz"},   {0, ""},              {-44100, ""},
        {std::nullopt, ""},   {11289600, "11.3 MHz"}, {999.4, "999 Hz"},  {1e300 * 1e300, ""},
    };
    for (const auto& [rate, text] : rows) {
        SCOPED_TRACE(rate.value_or(-1));
        EXPECT_EQ(PlaybackFormatDisplay::rateText(rate), text);
    }
}

}  // namespace
}  // namespace nadrel
