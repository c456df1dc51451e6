/*
 * Tests how a playback rate is picked for a source from the rates a device lists, along with the
 * small value types around that choice. A capability sorts its advertised and verified rates when
 * built and offers one of the two lists as candidates. The engine then looks for an exact match,
 * next a higher rate of the same family, next a lower one, and otherwise returns target 0 with a
 * reason. Transport constants and their diagnostic texts are checked first.
 */
#include "SorvanCore/Output/SVCorePCMSourceTransport.hpp"
#include "SorvanCore/Output/SVCoreSampleRateDecision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvan {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(SVCorePCMSourceTransport, ConstantsAndTexts) {
    using T = SVCorePCMSourceTransport;
    // Being remote and being seekable are separate properties: a remote range can seek inside the
    // source as a local file does, while a server offset stream has to restart.
    EXPECT_TRUE(T::serverOffsetStream.isRemote());
    EXPECT_FALSE(T::serverOffsetStream.canSeekInsideSource());
    EXPECT_TRUE(T::remoteRange.isRemote());
    EXPECT_TRUE(T::remoteRange.canSeekInsideSource());
    EXPECT_FALSE(T::localFile.isRemote());
    EXPECT_TRUE(T::localFile.canSeekInsideSource());
    EXPECT_EQ(T::remoteRange.diagnosticSummary(), "transport=remoteRandomAccess seek=full");
    EXPECT_EQ(T::serverOffsetStream.diagnosticSummary(), "transport=remoteSequential seek=restart");
    EXPECT_EQ((T{T::Kind::localFile, T::SeekCapability::unavailable, std::nullopt}.diagnosticSummary()),
              "transport=localFile seek=unavailable");
    // The third field takes part in equality, so an absent value differs from 7 even when kind and
    // seek capability agree.
    EXPECT_NE((T{T::Kind::localFile, T::SeekCapability::full, std::nullopt}),
              (T{T::Kind::localFile, T::SeekCapability::full, 7}));
    // The raw text differs from the constant's name: remoteRange is a constant whose kind is
    // spelled remoteRandomAccess.
    EXPECT_EQ(nadrel::fromRawValue<T::Kind>("remoteRange"), std::nullopt);
    EXPECT_EQ(nadrel::fromRawValue<T::Kind>("remoteRandomAccess"), T::Kind::remoteRandomAccess);
    EXPECT_EQ(nadrel::fromRawValue<T::SeekCapability>("Full"), std::nullopt);
}

TEST(SVCoreAudioDeviceCapability, SortingFamiliesAndSummary) {
    // The input is out of order and holds 44100 twice; sorting keeps the duplicate.
    const SVCoreAudioDeviceCapability capability({96000, 44100, 48000, 44100}, {}, 48000.0);
    EXPECT_EQ(capability.advertisedSampleRates, (std::vector<double>{44100, 44100, 48000, 96000}));
    EXPECT_EQ(capability.diagnosticSummary(), "advertised=[44100, 44100, 48000, 96000] verified=[] observed=48000");
    EXPECT_EQ(capability.decisionProvenance(), SVCoreSampleRateProvenance::advertised);
    EXPECT_FALSE(capability.hasVerifiedSampleRates());
    EXPECT_EQ(SVCoreAudioDeviceCapability::unknown().diagnosticSummary(), "advertised=[] verified=[] observed=unknown");
    EXPECT_EQ(SVCoreAudioDeviceCapability::unknown().decisionProvenance(), std::nullopt);

    // NaN breaks the ordering that a plain less-than sort relies on, so it needs a place of its
    // own at the end. The summary prints rates as whole numbers by cutting the fraction, so
    // 48000.9 reads 48000 and not 48001.
    const SVCoreAudioDeviceCapability withNaN({kNaN, 48000.9, 44100}, {88200}, std::nullopt);
    EXPECT_EQ(withNaN.advertisedSampleRates[0], 44100);
    EXPECT_TRUE(std::isnan(withNaN.advertisedSampleRates[2])) << "NaN sorts last";
    EXPECT_EQ(withNaN.diagnosticSummary(), "advertised=[44100, 48000, nan] verified=[88200] observed=unknown");
    // One verified rate is enough to push all advertised rates out of the candidates; the lists
    // are not merged.
    EXPECT_EQ(withNaN.decisionCandidates(), (std::vector<double>{88200}));
    EXPECT_EQ(withNaN.decisionProvenance(), SVCoreSampleRateProvenance::verified);

    // A family is a whole multiple of 44100 or 48000, starting at one: 352800 is 8 × 44100 and
    // 384000 is 8 × 48000. Fractions such as 22050, half of 44100, belong to neither and give 0.
    // The tolerance absorbs rounding noise like 44100.00001 but not a full hertz.
    const std::pair<double, double> families[] = {
        {352800, 44100}, {384000, 48000}, {32000, 0}, {44100, 44100}, {48000, 48000}, {22050, 0},
        {0, 0},          {-44100, 0},     {kNaN, 0},  {kInf, 0},      {44100.00001, 44100}, {44101, 0},
    };
    for (const auto& [rate, base] : families) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(SVCoreAudioDeviceCapability::familyBase(rate), base);
    }
}

TEST(SVCoreSampleRateDecisionEngine, DecisionTable) {
    using S = SVCoreSampleRateStrategy;
    using P = SVCoreSampleRateProvenance;
    struct Row {
        const char* name;
        std::optional<double> source;
        std::vector<double> advertised;
        std::vector<double> verified;
        bool allowAdvertised;
        SVCoreSampleRateDecision expected;
        const char* summary;
    };
    // The rows also fix the order of the checks. A source that is absent, NaN or not above zero is
    // reported first, then empty device lists, then advertised rates used without permission. The
    // exact match comes before the family check, so 22050 passes when the device lists it.
    // Infinity counts as a present rate and fails only at the family step. Among family rates a
    // higher one beats a nearer lower one: 96000 goes to 384000 rather than 48000. A difference of
    // 0.3 Hz still matches exactly, 0.5 Hz does not.
    const Row rows[] = {
        {"upsampling within the family", 44100, {48000, 96000, 176400}, {}, true,
         {176400, S::sameFamilyUpsampling, P::advertised, std::nullopt},
         "target=176400 strategy=sameFamilyUpsampling provenance=advertised reason=none"},
        {"downsampling within the family", 96000, {44100, 48000, 88200}, {}, true,
         {48000, S::sameFamilyDownsampling, P::advertised, std::nullopt},
         "target=48000 strategy=sameFamilyDownsampling provenance=advertised reason=none"},
        {"a higher rate wins however far", 96000, {44100, 48000, 384000}, {}, true,
         {384000, S::sameFamilyUpsampling, P::advertised, std::nullopt},
         "target=384000 strategy=sameFamilyUpsampling provenance=advertised reason=none"},
        {"exact match takes the device value", 44100.3, {44100}, {}, true,
         {44100, S::exactMatch, P::advertised, std::nullopt},
         "target=44100 strategy=exactMatch provenance=advertised reason=none"},
        {"outside both families", 22050, {44100, 48000}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "unknownSourceFamily"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=unknownSourceFamily"},
        {"outside both families, exact", 22050, {22050}, {}, true, {22050, S::exactMatch, P::advertised, std::nullopt},
         "target=22050 strategy=exactMatch provenance=advertised reason=none"},
        {"no rate of the family", 48000, {44100, 88200}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "noSameFamilyRate"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noSameFamilyRate"},
        {"verified list alone decides", 44100, {44100, 96000}, {96000}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "noSameFamilyRate"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noSameFamilyRate"},
        {"verified exact match", 96000, {}, {44100, 96000}, false, {96000, S::exactMatch, P::verified, std::nullopt},
         "target=96000 strategy=exactMatch provenance=verified reason=none"},
        {"no rates at all", 44100, {}, {}, true, {0, S::fallbackToSystemSRC, std::nullopt, "noDeviceRates"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noDeviceRates"},
        {"no rates, advertised not allowed", 44100, {}, {}, false,
         {0, S::fallbackToSystemSRC, std::nullopt, "noDeviceRates"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noDeviceRates"},
        {"advertised without permission", 48000, {48000}, {}, false,
         {0, S::fallbackToSystemSRC, std::nullopt, "verificationRequired"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=verificationRequired"},
        {"source 0 before anything", 0, {}, {}, false,
         {0, S::fallbackToSystemSRC, std::nullopt, "sourceSampleRateMissing"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=sourceSampleRateMissing"},
        {"no source rate", std::nullopt, {44100}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "sourceSampleRateMissing"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=sourceSampleRateMissing"},
        {"negative source rate", -44100, {44100}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "sourceSampleRateMissing"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=sourceSampleRateMissing"},
        {"NaN source rate", kNaN, {44100}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "sourceSampleRateMissing"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=sourceSampleRateMissing"},
        {"infinite source rate", kInf, {44100}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "unknownSourceFamily"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=unknownSourceFamily"},
        {"device rates of 0, below and NaN never count", 44100, {-88200, 0, kNaN}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "noSameFamilyRate"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noSameFamilyRate"},
        {"a device rate off the family grid", 44100, {88200.7}, {}, true,
         {0, S::fallbackToSystemSRC, std::nullopt, "noSameFamilyRate"},
         "target=0 strategy=fallbackToSystemSRC provenance=none reason=noSameFamilyRate"},
        {"half a hertz is no match", 44100, {44100.5, 88200}, {}, true,
         {88200, S::sameFamilyUpsampling, P::advertised, std::nullopt},
         "target=88200 strategy=sameFamilyUpsampling provenance=advertised reason=none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets an observed rate of 96000, yet the rows with two empty lists still end in
        // noDeviceRates, so the observed rate is never a candidate.
        const SVCoreAudioDeviceCapability device(row.advertised, row.verified, 96000.0);
        const auto decision = SVCoreSampleRateDecisionEngine::decide(row.source, device, row.allowAdvertised);
        EXPECT_EQ(decision, row.expected);
        EXPECT_EQ(decision.diagnosticSummary(), row.summary);
        // A target of 0 stands for no choice, and callers should see that through isUsable.
        EXPECT_EQ(decision.isUsable(), decision.targetSampleRate > 0);
        // Only a rate taken from the advertised list still needs verification. A fallback has no
        // provenance and so asks for none.
        EXPECT_EQ(decision.requiresVerification(), decision.provenance == P::advertised);
    }
}

}  // namespace
}  // namespace sorvan
