/*
 * Checks the value type describing an audio output chain, through its one-line text and its JSON
 * form, and then the string texts of two enums. The struct is filled by position, so a row
 * supplies id, name, rate, depth, channels and the exclusive flag in that order. JSON goes out
 * through encode or the ordered text and comes back through decode, which has to restore an equal
 * value or throw a DecodingError.
 */
#include "SorvanCore/Output/SVCoreOutputChainInfo.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvan {
namespace {

namespace json = nadrel::json;

TEST(SVCoreOutputChainInfo, Summary) {
    struct Row {
        const char* name;
        double rate;
        std::int64_t depth;
        std::int64_t channels;
        bool exclusive;
        const char* summary;
    };
    // A numeric part appears only when its value is above zero, so -1, -24 and -2 vanish just as
    // zeros do, and NaN drops the rate alone. The rate is shown in thousands without an empty
    // fraction: 352800 gives 352.8 kHz, 48000 gives 48 kHz.
    const Row rows[] = {
        {"everything", 44100, 24, 2, true, "44.1 kHz / 24-bit / 2ch / Exclusive"},
        {"rate alone", 48000, 0, 0, false, "48 kHz"},
        {"nothing", 0, 0, 0, false, ""},
        {"352.8", 352800, 0, 0, false, "352.8 kHz"},
        {"96", 96000, 0, 0, false, "96 kHz"},
        {"exclusive alone", -1, -24, -2, true, "Exclusive"},
        {"NaN rate", std::numeric_limits<double>::quiet_NaN(), 16, 1, false, "16-bit / 1ch"},
        {"channels only", 0, 0, 8, false, "8ch"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((SVCoreOutputChainInfo{"dev", "Device", row.rate, row.depth, row.channels, row.exclusive}.summary()),
                  row.summary);
    }
}

TEST(SVCoreOutputChainInfo, JsonKeepsKeyOrderAndRequiresEveryKey) {
    const SVCoreOutputChainInfo info{"usb-1", "USB DAC", 44100, 24, 2, true};
    // Comparing text rather than parsed JSON is what pins the key order. The whole-number rate
    // keeps its fraction, 44100.0, while depth and channels stay integers.
    EXPECT_EQ(orderedJSONText(info),
              R"({"deviceID":"usb-1","deviceName":"USB DAC","sampleRate":44100.0,"bitDepth":24,"channels":2,)"
              R"("isExclusive":true})");
    EXPECT_EQ(json::decode<SVCoreOutputChainInfo>(json::encode(info)), info);
    EXPECT_EQ(json::decode<SVCoreOutputChainInfo>(json::parse(orderedJSONText(info))), info);

    // Each text breaks one rule: no isExclusive key, a quoted rate, a fractional depth, a numeric
    // id, 1 in place of a bool, a null name, and an array where an object belongs.
    const char* bad[] = {
        R"({"deviceID":"a","deviceName":"b","sampleRate":44100,"bitDepth":24,"channels":2})",
        R"({"deviceID":"a","deviceName":"b","sampleRate":"44100","bitDepth":24,"channels":2,"isExclusive":true})",
        R"({"deviceID":"a","deviceName":"b","sampleRate":44100,"bitDepth":24.5,"channels":2,"isExclusive":true})",
        R"({"deviceID":1,"deviceName":"b","sampleRate":44100,"bitDepth":24,"channels":2,"isExclusive":true})",
        R"({"deviceID":"a","deviceName":"b","sampleRate":44100,"bitDepth":24,"channels":2,"isExclusive":1})",
        R"({"deviceID":"a","deviceName":null,"sampleRate":44100,"bitDepth":24,"channels":2,"isExclusive":true})",
        R"(["a"])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::decode<SVCoreOutputChainInfo>(json::parse(text)), json::DecodingError);
    }
}

TEST(SVCoreOutputChainInfo, ModeAndQualityTexts) {
    EXPECT_EQ(json::decode<SVCoreAudioOutputMode>(json::parse(R"("hiFi")")), SVCoreAudioOutputMode::hiFi);
    EXPECT_THROW(json::decode<SVCoreAudioOutputMode>(json::parse(R"("hifi")")), json::DecodingError);
    EXPECT_THROW(json::decode<SVCoreAudioOutputMode>(json::parse("3")), json::DecodingError);
    // The lookup is case-sensitive and reports a miss as nullopt, whereas decode turns the same
    // miss into an exception.
    EXPECT_EQ(nadrel::fromRawValue<SVCoreAudioOutputMode>("hifi"), std::nullopt);
    EXPECT_EQ(json::encode(SVCoreAudioOutputMode::highQuality), json::parse(R"("highQuality")"));
    // Direct conversions use the raw texts too, never the case's number.
    const json::Json direct = SVCoreResamplingQuality::high;
    EXPECT_EQ(direct, json::parse(R"("high")"));
    EXPECT_EQ(direct.get<SVCoreResamplingQuality>(), SVCoreResamplingQuality::high);
    const auto qualities = nadrel::allCases<SVCoreResamplingQuality>();
    EXPECT_EQ(qualities, (std::array{SVCoreResamplingQuality::low, SVCoreResamplingQuality::medium,
                                     SVCoreResamplingQuality::high}));
    EXPECT_EQ(json::decode<SVCoreResamplingQuality>(json::parse(R"("medium")")), SVCoreResamplingQuality::medium);
    EXPECT_THROW(json::decode<SVCoreResamplingQuality>(json::parse(R"("Medium")")), json::DecodingError);
}

}  // namespace
}  // namespace sorvan
