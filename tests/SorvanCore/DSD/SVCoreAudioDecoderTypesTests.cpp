/*
 * Covers the decoder's value types: when file information counts as valid, how it travels through
 * JSON, and the text of each error. The JSON test encodes a value, decodes it back, then damages
 * the same object step by step.
 */
#include "SorvanCore/DSD/SVCoreAudioDecoder.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

TEST(SVCoreAudioFileInfo, ValidityAndJson) {
    // The numbers agree with each other: 480,000 frames at 48,000 Hz last 10 seconds.
    const SVCoreAudioFileInfo good{48'000, 2, SVCoreAudioFormat::pcmFloat32, 10, 480'000};
    EXPECT_TRUE(good.isValid());
    struct Row {
        const char* name;
        SVCoreAudioFileInfo info;
    };
    // Every row has one unusable number and is otherwise plausible, so a failure points to the
    // check for that field.
    const Row invalid[] = {{"six channels", {48'000, 6, SVCoreAudioFormat::pcmInt16, 10, 480'000}},
                           {"no channels", {48'000, 0, SVCoreAudioFormat::pcmInt16, 10, 480'000}},
                           {"no frames", {48'000, 2, SVCoreAudioFormat::pcmInt16, 10, 0}},
                           {"no duration", {48'000, 2, SVCoreAudioFormat::pcmInt16, 0, 480'000}},
                           {"no rate", {0, 2, SVCoreAudioFormat::pcmInt16, 10, 480'000}}};
    for (const auto& row : invalid) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.info.isValid());
    }
    auto json = nadrel::json::encode(good);
    EXPECT_EQ(json["format"], "pcmFloat32");
    EXPECT_EQ(nadrel::json::decode<SVCoreAudioFileInfo>(json), good);
    // An unknown format name and, below, an absent key must both throw rather than fall back to a
    // default format.
    json["format"] = "mp3";
    EXPECT_THROW(nadrel::json::decode<SVCoreAudioFileInfo>(json), nadrel::json::DecodingError);
    json.erase("format");
    EXPECT_THROW(nadrel::json::decode<SVCoreAudioFileInfo>(json), nadrel::json::DecodingError);
}

TEST(SVCoreDecoderError, Texts) {
    EXPECT_EQ(SVCoreDecoderError::ioError("disk gone").description(), "I/O error: disk gone");
    // An empty detail keeps the prefix with its trailing space.
    EXPECT_EQ(SVCoreDecoderError::ioError("").description(), "I/O error: ");
    EXPECT_EQ(SVCoreDecoderError::healthCheckFailed("x").description(), "Health check failed: x");
    EXPECT_EQ(SVCoreDecoderError::invalidHeader().description(), "Invalid header");
    EXPECT_EQ(SVCoreDecoderError::unsupportedFormat().description(), "Unsupported format");
    EXPECT_EQ(SVCoreDecoderError::corruptedData().description(), "Corrupted data");
    EXPECT_EQ(SVCoreDecoderError::cannotOpen().description(), "Cannot open file");
    EXPECT_EQ(SVCoreDecoderError::timedOut().description(), "Open timed out");
    // The kind lets callers branch without comparing message text.
    EXPECT_EQ(SVCoreDecoderError::cannotOpen().kind(), SVCoreDecoderError::Case::cannotOpen);
}

}  // namespace
}  // namespace sorvan
