/*
 * Pins down how a channel count, a device count and an exclusive request become playback choices,
 * mostly through tables whose rows run in one loop per resolver. Channel facts pair a count with
 * an optional layout tag and feed both resolvers: one picks a policy and output layout, the other
 * picks exclusive or shared transport with a reason. The format factory turns a rate, count and
 * tag into a format or nullopt, and can read the facts back out of a format. Diagnostic strings
 * are compared whole, so a change of wording or field order fails here.
 */
#include "SorvanCore/Output/SVCorePCMChannelDecision.hpp"
#include "SorvanCore/Output/SVCorePCMExecutionAdmission.hpp"
#include "SorvanCore/Output/SVCorePCMFormatFactory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvan {
namespace {

// The low 16 bits of a Core Audio layout tag hold its channel count, here 6. Summaries print the
// tag in decimal, which is why 7929862 appears in the expected texts below.
constexpr std::uint32_t kMPEG51A = 0x790006;

TEST(SVCorePCMChannelFacts, LabelsAndSummaries) {
    // Counts without a name of their own fall back to the number plus "ch", and that includes
    // negative ones: 9 gives "9ch" and -1 gives "-1ch". Only 0 reads as "unknown".
    const std::pair<std::int64_t, const char*> labels[] = {
        {0, "unknown"}, {1, "Mono"}, {2, "Stereo"}, {3, "2.1"},  {4, "Quad"},  {5, "5.0"},
        {6, "5.1"},     {7, "6.1"},  {8, "7.1"},    {12, "12ch"}, {-1, "-1ch"}, {9, "9ch"},
    };
    for (const auto& [count, label] : labels) {
        SCOPED_TRACE(count);
        EXPECT_EQ((SVCorePCMChannelFacts{count, std::nullopt}.channelLabel()), label);
    }
    EXPECT_EQ(SVCorePCMChannelFacts::unknown.summary(), "unknown");
    // Unlike the label, the summary treats a negative count as unknown, and it then leaves the tag
    // out as well.
    EXPECT_EQ((SVCorePCMChannelFacts{-3, kMPEG51A}.summary()), "unknown");
    EXPECT_EQ((SVCorePCMChannelFacts{2, std::nullopt}.summary()), "2ch");
    EXPECT_EQ((SVCorePCMChannelFacts{6, kMPEG51A}.summary()), "6ch layout=7929862");
    EXPECT_FALSE((SVCorePCMChannelFacts{2, std::nullopt}.isMultichannel()));
    EXPECT_TRUE((SVCorePCMChannelFacts{3, std::nullopt}.isMultichannel()));

    EXPECT_EQ(nadrel::fromRawValue<SVCorePCMChannelPolicy>("mapToDevice"), SVCorePCMChannelPolicy::mapToDevice);
    EXPECT_EQ(nadrel::fromRawValue<SVCorePCMChannelPolicy>("MapToDevice"), std::nullopt);
    EXPECT_EQ(nadrel::fromRawValue<SVCorePCMChannelPolicy>(""), std::nullopt);
    // Exclusive output is open to exactly one or two channels; an unknown count is refused just
    // like a multichannel one.
    for (const std::int64_t count : {-1, 0, 3, 8}) EXPECT_FALSE(SVCorePCMChannelCapability::allowsExclusive(count));
    EXPECT_TRUE(SVCorePCMChannelCapability::allowsExclusive(1));
    EXPECT_TRUE(SVCorePCMChannelCapability::allowsExclusive(2));
}

TEST(SVCorePCMChannelPolicyResolver, DecisionTable) {
    struct Row {
        const char* name;
        std::int64_t source;
        std::optional<std::uint32_t> tag;
        std::int64_t device;
        bool requested;
        SVCorePCMChannelPolicy policy;
        SVCorePCMChannelFacts output;
        bool allowed;
        const char* mapping;
        const char* summary;
    };
    using P = SVCorePCMChannelPolicy;
    // One or two source channels are preserved whatever the device has, so mono stays mono on six
    // channels. From three upwards, the row with equal counts maps to the device and keeps its
    // tag, and the rows with differing counts take the downmix policy, even quad on a six-channel
    // device. A downmix output carries no tag. A device count of 0 or below is treated as unknown
    // and gives stereo, so 8 channels on -8 come out as 2.
    const Row rows[] = {
        {"stereo exclusive", 2, std::nullopt, 2, true, P::preserve, {2, std::nullopt}, true, "Stereo",
         "source=2ch policy=preserve graph=2ch device=2 output=Stereo exclusiveRequested=1 exclusiveAllowed=1"},
        {"mono on a six-channel device", 1, std::nullopt, 6, false, P::preserve, {1, std::nullopt}, true, "Mono",
         "source=1ch policy=preserve graph=1ch device=6 output=Mono exclusiveRequested=0 exclusiveAllowed=1"},
        {"missing count, negative device", -4, 0x650002u, -2, true, P::preserve, {0, 0x650002u}, false, "unknown",
         "source=unknown policy=preserve graph=unknown device=0 output=unknown exclusiveRequested=1 "
         "exclusiveAllowed=0"},
        {"5.1 on a 5.1 device keeps its tag", 6, kMPEG51A, 6, true, P::mapToDevice, {6, kMPEG51A}, false, "5.1 → 5.1",
         "source=6ch layout=7929862 policy=mapToDevice graph=6ch layout=7929862 device=6 output=5.1 "
         "exclusiveRequested=1 exclusiveAllowed=0"},
        {"5.1 on stereo", 6, std::nullopt, 2, true, P::downmix, {2, std::nullopt}, false, "5.1 → Stereo",
         "source=6ch policy=downmix graph=6ch device=2 output=Stereo exclusiveRequested=1 exclusiveAllowed=0"},
        {"5.1 on a device of unknown count", 6, kMPEG51A, 0, false, P::downmix, {2, std::nullopt}, false,
         "5.1 → Stereo",
         "source=6ch layout=7929862 policy=downmix graph=6ch layout=7929862 device=0 output=Stereo "
         "exclusiveRequested=0 exclusiveAllowed=0"},
        {"7.1 on a negative device count", 8, std::nullopt, -8, false, P::downmix, {2, std::nullopt}, false,
         "7.1 → Stereo",
         "source=8ch policy=downmix graph=8ch device=0 output=Stereo exclusiveRequested=0 exclusiveAllowed=0"},
        {"quad on 5.1", 4, std::nullopt, 6, false, P::downmix, {6, std::nullopt}, false, "Quad → 5.1",
         "source=4ch policy=downmix graph=4ch device=6 output=5.1 exclusiveRequested=0 exclusiveAllowed=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decision =
            SVCorePCMChannelPolicyResolver::resolve(row.source, row.tag, row.device, row.requested);
        EXPECT_EQ(decision.policy, row.policy);
        EXPECT_EQ(decision.output, row.output);
        // The graph runs at the source layout in every row, so a downmix shows only in the output
        // facts.
        EXPECT_EQ(decision.graph, decision.source);
        EXPECT_EQ(decision.exclusiveAllowed, row.allowed);
        // A downgrade needs both halves: exclusive was asked for and is not allowed. Multichannel
        // without a request is therefore no downgrade.
        EXPECT_EQ(decision.downgradesExclusive(), row.requested && !row.allowed);
        EXPECT_EQ(decision.mappingLabel(), row.mapping);
        EXPECT_EQ(decision.diagnosticSummary(), row.summary);
    }
    // The same stereo input leads to the same policy and output, yet the two decisions differ
    // because equality also covers the request flag.
    EXPECT_NE(SVCorePCMChannelPolicyResolver::resolve(2, std::nullopt, 2, true),
              SVCorePCMChannelPolicyResolver::resolve(2, std::nullopt, 2, false));
}

TEST(SVCorePCMExecutionAdmissionResolver, AdmissionTable) {
    struct Row {
        const char* name;
        SVCorePCMChannelFacts source;
        std::int64_t device;
        bool requested;
        bool exclusive;
        SVCorePCMChannelPolicy channel;
        const char* reason;
        bool downgraded;
        const char* summary;
    };
    using P = SVCorePCMChannelPolicy;
    // The source count is judged before the preference. Below 1 the reason is channelsUnverified
    // and from 3 up it is multichannelSharedOnly, requested or not; only for one or two channels
    // does the request choose between exclusive and shared. The device count affects just the
    // channel handling: 6 on 6 maps, 6 on 2 downmixes.
    const Row rows[] = {
        {"stereo requested", {2, std::nullopt}, 2, true, true, P::preserve, "stereoExclusiveAdmitted", false,
         "source=2ch device=2 transport=exclusivePCM channel=preserve exclusiveRequested=1 "
         "reason=stereoExclusiveAdmitted"},
        {"stereo not requested", {2, std::nullopt}, 2, false, false, P::preserve, "sharedByPreference", false,
         "source=2ch device=2 transport=sharedPCM channel=preserve exclusiveRequested=0 reason=sharedByPreference"},
        {"zero channels", {0, std::nullopt}, 2, true, false, P::preserve, "channelsUnverified", true,
         "source=unknown device=2 transport=sharedPCM channel=preserve exclusiveRequested=1 "
         "reason=channelsUnverified"},
        {"negative channels, negative device", {-2, std::nullopt}, -1, false, false, P::preserve,
         "channelsUnverified", false,
         "source=unknown device=-1 transport=sharedPCM channel=preserve exclusiveRequested=0 "
         "reason=channelsUnverified"},
        {"5.1 on 5.1", {6, kMPEG51A}, 6, true, false, P::mapToDevice, "multichannelSharedOnly", true,
         "source=6ch layout=7929862 device=6 transport=sharedPCM channel=mapToDevice exclusiveRequested=1 "
         "reason=multichannelSharedOnly"},
        {"5.1 on stereo", {6, std::nullopt}, 2, false, false, P::downmix, "multichannelSharedOnly", false,
         "source=6ch device=2 transport=sharedPCM channel=downmix exclusiveRequested=0 "
         "reason=multichannelSharedOnly"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto admission = SVCorePCMExecutionAdmissionResolver::resolve(row.source, 48000, row.device,
                                                                            row.requested);
        EXPECT_EQ(admission.allowsExclusiveTransport(), row.exclusive);
        EXPECT_EQ(admission.channelExecution, row.channel);
        EXPECT_EQ(admission.reason, row.reason);
        EXPECT_EQ(admission.downgradedExclusive(), row.downgraded);
        EXPECT_EQ(admission.isUnverified(), row.source.channelCount < 1);
        EXPECT_EQ(admission.isMultichannel(), row.source.channelCount >= 3);
        EXPECT_EQ(admission.diagnosticSummary(), row.summary);
        // The policy resolver reports a negative device count as 0, but an admission keeps it, so
        // the second unverified row prints device=-1.
        EXPECT_EQ(admission.deviceChannelCount, row.device) << "stored unchanged";
        EXPECT_EQ(admission.verifiedSource, row.source);
    }
    // The rate is stored as given and never decides anything.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto withNaN = SVCorePCMExecutionAdmissionResolver::resolve({2, std::nullopt}, nan, 2, true);
    EXPECT_EQ(withNaN.reason, "stereoExclusiveAdmitted");
    // NaN compares unequal even to itself, so the stored rate has to be tested with isnan.
    EXPECT_TRUE(std::isnan(withNaN.sourceSampleRate));
    EXPECT_EQ(nadrel::fromRawValue<SVCorePCMExecutionAdmission::Transport>("exclusivePCM"),
              SVCorePCMExecutionAdmission::Transport::exclusivePCM);
    EXPECT_EQ(nadrel::fromRawValue<SVCorePCMExecutionAdmission::Transport>("exclusive"), std::nullopt);
}

TEST(SVCorePCMFormatFactory, MakeAndFacts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        double rate;
        std::int64_t channels;
        std::optional<std::uint32_t> tag;
        std::optional<SVCorePCMFormat> expected;
    };
    // The rate must be finite and above zero and the count at least 1. Mono and stereo never carry
    // a tag, so a given one is dropped rather than checked. From three channels up, a given tag
    // must hold the same count in its low 16 bits: 0x7E0008 holds 8 and fails for 6, and 0x10000
    // holds 0. Without a given tag the factory needs a canonical one, so nine channels succeed
    // only when the caller brings a tag.
    const Row rows[] = {
        {"stereo", 44100, 2, std::nullopt, SVCorePCMFormat{44100, 2, true, std::nullopt}},
        {"stereo ignores a tag", 48000, 2, kMPEG51A, SVCorePCMFormat{48000, 2, true, std::nullopt}},
        {"mono", 8000, 1, std::nullopt, SVCorePCMFormat{8000, 1, true, std::nullopt}},
        {"six channels take MPEG 5.1 A", 96000, 6, std::nullopt, SVCorePCMFormat{96000, 6, true, kMPEG51A}},
        {"three channels take MPEG 3.0 A", 48000, 3, std::nullopt, SVCorePCMFormat{48000, 3, true, 0x710003u}},
        {"eight channels take MPEG 7.1 A", 48000, 8, std::nullopt, SVCorePCMFormat{48000, 8, true, 0x7E0008u}},
        {"given tag of matching count", 48000, 6, 0x7C0006u, SVCorePCMFormat{48000, 6, true, 0x7C0006u}},
        {"nine channels without a tag", 48000, 9, std::nullopt, std::nullopt},
        {"nine channels with a nine-channel tag", 48000, 9, 0x00A20009u, SVCorePCMFormat{48000, 9, true, 0x00A20009u}},
        {"tag for another count", 48000, 6, 0x7E0008u, std::nullopt},
        {"tag without a count", 48000, 6, 0x10000u, std::nullopt},
        {"rate 0", 0, 2, std::nullopt, std::nullopt},
        {"negative rate", -44100, 2, std::nullopt, std::nullopt},
        {"NaN rate", nan, 2, std::nullopt, std::nullopt},
        {"infinite rate", inf, 2, std::nullopt, std::nullopt},
        {"zero channels", 44100, 0, std::nullopt, std::nullopt},
        {"negative channels", 44100, -2, kMPEG51A, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SVCorePCMFormatFactory::make(row.rate, row.channels, row.tag, true), row.expected);
    }
    const auto planar = SVCorePCMFormatFactory::make(48000, 6, std::nullopt, false);
    // The assertion stops the test on nullopt, since the next lines dereference the optional.
    ASSERT_TRUE(planar);
    EXPECT_FALSE(planar->interleaved);
    // The caller gave no tag, so the one read back is the canonical tag that make filled in.
    EXPECT_EQ(SVCorePCMFormatFactory::facts(*planar), (SVCorePCMChannelFacts{6, kMPEG51A}));
    EXPECT_EQ(SVCorePCMFormatFactory::facts(*SVCorePCMFormatFactory::make(44100, 2, kMPEG51A, true)),
              (SVCorePCMChannelFacts{2, std::nullopt}));
    // Stereo has no canonical tag because it needs none, while 9 has none because no default
    // exists for it; make accepts the first and refuses the second.
    for (const std::int64_t count : {-1, 0, 1, 2, 9}) EXPECT_EQ(SVCorePCMFormatFactory::canonicalLayoutTag(count), std::nullopt);
}

}  // namespace
}  // namespace sorvan
