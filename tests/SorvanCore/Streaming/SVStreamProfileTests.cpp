#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

TEST(SVStreamingPolicy, DefaultPolicyJsonRoundTrip) {
    const auto& policy = SVStreamingPolicy::defaultPolicy();
    const auto encoded = json::encode(policy);
    EXPECT_EQ(encoded, json::parse(R"({"wifi":{"format":"original"},"cellular":{"format":"opus","bitrateKbps":192},)"
                                   R"("webDefault":{"format":"opus","bitrateKbps":192}})"));
    EXPECT_EQ(json::decode<SVStreamingPolicy>(encoded), policy);
}

TEST(SVStreamingPolicy, RefusesIncompleteOrUnknownForms) {
    for (const char* bad : {R"({"wifi":{"format":"original"},"cellular":{"format":"original"}})",
                            R"({"wifi":{"format":"aac"},"cellular":{"format":"original"},"webDefault":{"format":"mp3"}})",
                            R"({"wifi":{},"cellular":{"format":"original"},"webDefault":{"format":"mp3"}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<SVStreamingPolicy>(json::parse(bad)), json::DecodingError);
    }
}

TEST(SVStreamingPolicy, IntentByContext) {
    const SVStreamingPolicy policy{SVStreamProfile::original, {SVStreamingFormat::mp3, 128}, SVStreamProfile::opus192};
    EXPECT_EQ(policy.intent(SVStreamNetworkContext::desktop),
              (SVEffectiveStreamingIntent{SVStreamProfile::original, SVStreamNetworkContext::desktop}));
    EXPECT_EQ(policy.intent(SVStreamNetworkContext::cellular).requested, (SVStreamProfile{SVStreamingFormat::mp3, 128}));
    EXPECT_EQ(policy.intent(SVStreamNetworkContext::web).requested, SVStreamProfile::opus192);
    EXPECT_NE((SVStreamProfile{SVStreamingFormat::opus, 192}), (SVStreamProfile{SVStreamingFormat::opus, std::nullopt}));
    const SVEffectiveStream stream{SVStreamProfile::opus192, SVStreamProfile::original,
                                   SVStreamFallbackReason::serverCapability};
    EXPECT_EQ(json::decode<SVEffectiveStream>(json::encode(stream)), stream);
}

}  // namespace
}  // namespace sorvan
