#include "SorvanCore/LibrarySearch/SVCoreAudioTechnicalInfo.hpp"
#include "SorvanCore/LibrarySearch/SVCoreTrackTechnicalInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sorvan {
namespace {

SVCoreAudioTechnicalInfo pcm(std::int64_t rate, std::int64_t depth, std::int64_t channels) {
    return SVCoreAudioTechnicalInfo{"flac", "flac", rate, channels, depth, 180.0, std::nullopt, true, false, {}};
}

SVCoreAudioTechnicalInfo dsd(std::int64_t rate, std::optional<std::string> name = std::nullopt) {
    return SVCoreAudioTechnicalInfo{"dsf", "dsd", rate, 2, 1, 180.0, std::nullopt, true, true, std::move(name)};
}

TEST(SVCoreAudioTechnicalInfo, DisplayTexts) {
    struct Row {
        const char* name;
        SVCoreAudioTechnicalInfo info;
        std::string rate;
        std::string depth;
        std::int64_t kbps;
        std::string quality;
    };
    auto withBitRate = pcm(44100, 16, 2);
    withBitRate.bitRate = 320999;
    auto negativeBitRate = pcm(44100, 16, 2);
    negativeBitRate.bitRate = -1999;
    const std::vector<Row> rows = {
        {"CD", pcm(44100, 16, 2), "44.1kHz", "16bit", 1411, "16-44"},
        {"whole kilohertz", pcm(48000, 24, 2), "48kHz", "24bit", 2304, "24-48"},
        {"88.2", pcm(88200, 24, 2), "88.2kHz", "24bit", 4233, "24-88"},
        {"below 1 kHz", pcm(999, 16, 1), "999Hz", "16bit", 15, "16-0"},
        {"exactly 1 kHz", pcm(1000, 16, 1), "1kHz", "16bit", 16, "16-1"},
        {"known bit rate wins", withBitRate, "44.1kHz", "16bit", 320, "16-44"},
        {"bit rate truncates toward zero", negativeBitRate, "44.1kHz", "16bit", -1, "16-44"},
        {"DSD128", dsd(5644800), "DSD128", "--", 11289, "1-5644"},
        {"DSD rate outside the table", dsd(3072000), "DSD", "--", 6144, "1-3072"},
        {"given DSD name wins", dsd(5644800, "DSD128 (DoP)"), "DSD128 (DoP)", "--", 11289, "DSD128 (DoP)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.info.sampleRateLabel(), row.rate);
        EXPECT_EQ(row.info.bitDepthLabel(), row.depth);
        EXPECT_EQ(row.info.bitRateKbps(), row.kbps);
        EXPECT_EQ(row.info.qualityLabel(), row.quality);
    }
    EXPECT_EQ(pcm(44100, 16, 2).formatLabel(), "FLAC");
    // A producer's DSD name is the quality text even on a value not marked DSD.
    auto named = pcm(44100, 16, 2);
    named.dsdRate = "DSD64";
    EXPECT_EQ(named.qualityLabel(), "DSD64");
    EXPECT_EQ(named.sampleRateLabel(), "44.1kHz");
}

TEST(SVCoreAudioTechnicalInfo, BitRateProductBeyondSixtyFourBitsSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(pcm(kMax, kMax, kMax).bitRateKbps(), kMax);
    EXPECT_EQ(pcm(kMax, 1000, 1).bitRateKbps(), kMax);
    EXPECT_EQ(pcm(kMin, kMax, 2).bitRateKbps(), kMin);
    // Large rates still give their texts without an overflowing conversion.
    EXPECT_EQ(pcm(kMax, 16, 2).sampleRateLabel(), "9223372036854776kHz");
    EXPECT_EQ(pcm(kMin, 16, 2).sampleRateLabel(), std::to_string(kMin) + "Hz");
}

SVCoreTrackTechnicalInfo decoded(std::string format, double rate, std::optional<std::int64_t> depth,
                                 std::int64_t channels, std::int64_t bytes = 0) {
    return SVCoreTrackTechnicalInfo{std::move(format), "decoder", rate, depth, channels, bytes, {}, {}, "codec", {}};
}

TEST(SVCoreTrackTechnicalInfo, DisplayTexts) {
    struct Row {
        const char* name;
        SVCoreTrackTechnicalInfo info;
        std::string rate;
        std::string depth;
        std::string channels;
        std::string summary;
    };
    const std::vector<Row> rows = {
        {"CD", decoded("FLAC", 44100, 16, 2), "44.1 kHz", "16-bit", "Stereo", "FLAC · 44.1 kHz · 16-bit · Stereo"},
        {"hi-res", decoded("FLAC", 96000, 24, 2), "96 kHz", "24-bit", "Stereo", "FLAC · 96 kHz · 24-bit · Stereo"},
        {"compressed", decoded("MP3", 48000, std::nullopt, 1), "48 kHz", "Compressed", "Mono",
         "MP3 · 48 kHz · Compressed · Mono"},
        {"DSD file", decoded("DSD (DSF)", 2822400, std::nullopt, 2), "DSD64", "DSD64", "Stereo",
         "DSD (DSF) · DSD64 · DSD64 · Stereo"},
        {"DSD outside the table", decoded("DSDIFF", 3072000, std::nullopt, 6), "DSD", "DSD", "6ch",
         "DSDIFF · DSD · DSD · 6ch"},
        {"lower-case dsd is not DSD", decoded("dsd", 2822400, std::nullopt, 2), "2822.4 kHz", "Compressed", "Stereo",
         "dsd · 2822.4 kHz · Compressed · Stereo"},
        {"below 1 kHz truncates", decoded("WAV", 999.9, 8, 1), "999 Hz", "8-bit", "Mono",
         "WAV · 999 Hz · 8-bit · Mono"},
        {"small negative rate", decoded("WAV", -0.5, 8, 1), "0 Hz", "8-bit", "Mono", "WAV · 0 Hz · 8-bit · Mono"},
        {"NaN rate", decoded("WAV", std::nan(""), 16, 2), "--", "16-bit", "Stereo", "WAV · -- · 16-bit · Stereo"},
        {"infinite rate", decoded("WAV", std::numeric_limits<double>::infinity(), 16, 2), "--", "16-bit", "Stereo",
         "WAV · -- · 16-bit · Stereo"},
        {"minus infinite rate", decoded("WAV", -std::numeric_limits<double>::infinity(), std::nullopt, 2), "--",
         "Compressed", "Stereo", "WAV · -- · Compressed · Stereo"},
        {"NaN DSD rate", decoded("DSD", std::nan(""), std::nullopt, 2), "DSD", "DSD", "Stereo",
         "DSD · DSD · DSD · Stereo"},
        {"rate beyond 64 bits", decoded("WAV", 1e22, 16, 2), "1" + std::string(19, '0') + " kHz", "16-bit", "Stereo",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.info.sampleRateLabel(), row.rate);
        EXPECT_EQ(row.info.bitDepthLabel(), row.depth);
        EXPECT_EQ(row.info.channelsLabel(), row.channels);
        if (!row.summary.empty()) {
            EXPECT_EQ(row.info.summaryLabel(), row.summary);
        }
    }
}

TEST(SVCoreTrackTechnicalInfo, FileSizeInMebibytes) {
    EXPECT_EQ(decoded("FLAC", 44100, 16, 2, 1572864).fileSizeLabel(), "1.5 MB");
    EXPECT_EQ(decoded("FLAC", 44100, 16, 2, 0).fileSizeLabel(), "0.0 MB");
    EXPECT_EQ(decoded("FLAC", 44100, 16, 2, std::numeric_limits<std::int64_t>::max()).fileSizeLabel(),
              "8796093022208.0 MB");
}

}  // namespace
}  // namespace sorvan
