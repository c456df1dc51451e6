/*
 * Checks how a playback path is judged and described: which processing stage is reported first,
 * whether a chain of sample formats keeps its precision, what the diagnostic line prints and how
 * codec names are classified. The fidelity and diagnostic tests start from one unaltered path and
 * change single fields, so a different result comes from that change. The other tables pass their
 * inputs straight to the function or constructor under test. A last group pins error texts and the
 * equality of output states.
 */
#include "Nadrel/Playback/ExclusiveFormats.hpp"
#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"
#include "Nadrel/Playback/PlaybackSignalPath.hpp"
#include "Nadrel/Playback/PlaybackTransactionError.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using Lossless = SourceFormatFacts::Losslessness;

/// A path with nothing that alters the signal.
PlaybackSignalPath perfectPath() {
    PlaybackSignalPath path;
    path.sourceSampleRate = 44100;
    // Deliberately 0.005 Hz off the source rate: the baseline must still count as bit-perfect,
    // which exercises the tolerance in each test that uses it.
    path.outputSampleRate = 44100.005;
    path.sourceChannels = 2;
    path.outputChannels = 2;
    // Widening 16-bit integers to 24 bits loses nothing, so the baseline has a format change that
    // must not count as processing. The middle, processing stage is absent.
    path.representation = RepresentationChain(PCMEncoding::integer(16), std::nullopt, PCMEncoding::integer(24));
    path.decodeTransform = DecodeTransform::lossless;
    path.unityGain = true;
    path.mixerBypassed = true;
    path.lossyTranscode = false;
    path.sourceLosslessness = Lossless::lossless;
    path.routeVerification = PlaybackRouteVerification::verified;
    return path;
}

// Rows that change two fields at once pin the order of the rules; the others show what one field
// does alone.
TEST(PlaybackSignalPath, FidelityTakesTheFirstRuleThatApplies) {
    struct Row {
        const char* name;
        // A plain function pointer is enough because none of the row lambdas captures anything.
        void (*change)(PlaybackSignalPath&);
        SignalPathFidelity expected;
    };
    // Missing facts are not treated alike. An absent output rate counts as a conversion, while an
    // absent channel count leaves the path bit-perfect. An unverified route or a source of unknown
    // losslessness lowers the result to noFurtherProcessing without naming a stage.
    const Row rows[] = {
        {"perfect within 0.01 Hz", [](PlaybackSignalPath&) {}, SignalPathFidelity::bitPerfect()},
        {"route unverified", [](PlaybackSignalPath& p) { p.routeVerification = PlaybackRouteVerification::unverified; },
         SignalPathFidelity::noFurtherProcessing()},
        {"output rate absent", [](PlaybackSignalPath& p) { p.outputSampleRate.reset(); },
         SignalPathFidelity::processed("sample-rate conversion")},
        {"rates 0.01 Hz apart", [](PlaybackSignalPath& p) { p.outputSampleRate = 44100.01; },
         SignalPathFidelity::processed("sample-rate conversion")},
        {"lossy transcode with a rate change",
         [](PlaybackSignalPath& p) {
             // A lossy transcode alone gives noFurtherProcessing, as a later row shows. With 44100
             // to 48000 added, the conversion is reported, so the rate rule has to run before the
             // transcode rule.
             p.lossyTranscode = true;
             p.outputSampleRate = 48000;
         },
         SignalPathFidelity::processed("sample-rate conversion")},
        {"channels differ", [](PlaybackSignalPath& p) { p.outputChannels = 6; },
         SignalPathFidelity::processed("channel mapping")},
        {"one channel count unknown", [](PlaybackSignalPath& p) { p.outputChannels.reset(); },
         SignalPathFidelity::bitPerfect()},
        {"gain", [](PlaybackSignalPath& p) { p.unityGain = false; }, SignalPathFidelity::processed("gain")},
        {"mixer", [](PlaybackSignalPath& p) { p.mixerBypassed = false; },
         SignalPathFidelity::processed("system mixer")},
        {"lossy transcode", [](PlaybackSignalPath& p) { p.lossyTranscode = true; },
         SignalPathFidelity::noFurtherProcessing()},
        {"decode unknown before representation",
         [](PlaybackSignalPath& p) {
             // This representation alone would be reported as a precision loss, as the next row
             // shows. The unknown decode hides it, so that check has to come first.
             p.decodeTransform = DecodeTransform::unknown;
             p.representation = RepresentationChain(PCMEncoding::integer(32), PCMEncoding::floating(32), std::nullopt);
         },
         SignalPathFidelity::noFurtherProcessing()},
        {"representation lossy",
         [](PlaybackSignalPath& p) {
             // A 32-bit float has 24 significant bits, so it cannot hold every 32-bit integer:
             // 16777217 (2^24 + 1) becomes 16777216.
             p.representation = RepresentationChain(PCMEncoding::integer(32), PCMEncoding::floating(32), std::nullopt);
         },
         SignalPathFidelity::processed("representation precision")},
        {"source lossiness unknown", [](PlaybackSignalPath& p) { p.sourceLosslessness = Lossless::unknown; },
         SignalPathFidelity::noFurtherProcessing()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh path for each row keeps one row's change from leaking into the next.
        auto path = perfectPath();
        row.change(path);
        EXPECT_EQ(path.firstProcessingStage(), row.expected);
    }
    EXPECT_EQ(SignalPathFidelity::processed("gain").text(), "Processed (gain)");
}

// Absent stages are skipped and a stage equal to the one before it is merged, so three int16
// stages give one step. Equal stages that are not neighbours stay: int24, float32, int24 keeps
// three steps.
TEST(PlaybackSignalPath, RepresentationChainTable) {
    using E = PCMEncoding;
    struct Row {
        const char* name;
        E source;
        std::optional<E> processing, device;
        std::vector<E> steps;
        // Losslessness depends on what the source holds, not on each step alone. Going from
        // float32 to int24 loses precision when the source is float32, but not when the float only
        // carries int24 samples, which fit its 24 significant bits. A float16 has 11 significant
        // bits, too few for int16.
        bool lossless;
    };
    const Row rows[] = {
        {"int24 through float32 to int24", E::integer(24), E::floating(32), E::integer(24),
         {E::integer(24), E::floating(32), E::integer(24)}, true},
        {"int32 through float32", E::integer(32), E::floating(32), std::nullopt, {E::integer(32), E::floating(32)}, false},
        {"float32 to int24", E::floating(32), std::nullopt, E::integer(24), {E::floating(32), E::integer(24)}, false},
        {"all equal: one step", E::integer(16), E::integer(16), E::integer(16), {E::integer(16)}, true},
        {"int16 through float16", E::integer(16), E::floating(16), std::nullopt, {E::integer(16), E::floating(16)}, false},
        {"float32 to float64", E::floating(32), std::nullopt, E::floating(64), {E::floating(32), E::floating(64)}, true},
        {"int24 narrowed to int16", E::integer(24), std::nullopt, E::integer(16), {E::integer(24), E::integer(16)}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RepresentationChain chain(row.source, row.processing, row.device);
        EXPECT_EQ(chain.steps, row.steps);
        EXPECT_EQ(chain.isMathematicallyLossless, row.lossless);
    }
}

TEST(PlaybackSignalPath, DiagnosticLine) {
    // The output rate of 44100.005 is printed as 44100, so the line alone does not show a small
    // deviation.
    auto path = perfectPath();
    EXPECT_EQ(path.diagnosticDescription(),
              "fidelity=Bit-perfect route=verified rates=44100->44100 decodeTransform=lossless "
              "representation=int16 → int24 representationLossless=true gainUnity=true mixerBypassed=true "
              "transcodedLossy=false");

    // An unknown rate prints as a question mark and also changes the fidelity at the start of the
    // line.
    path.outputSampleRate.reset();
    path.declared = SourceFormatFacts{"flac", 96000.0, 24, 2};
    // The mismatch lists the rate alone: 24 bits agree on both sides, the codec differs just in
    // case, and an unknown channel count is not compared. The rate prints without its fraction,
    // 88200.4 as 88200.
    path.verified = SourceFormatFacts{"FLAC", 88200.4, 24, std::nullopt};
    path.deviceName = "USB DAC";
    // Printed as a separate deviceFormat; the representation chain keeps the int24 it was built
    // with.
    path.device = PCMEncoding::integer(32);
    EXPECT_EQ(path.diagnosticDescription(),
              "fidelity=Processed (sample-rate conversion) route=verified rates=44100->? decodeTransform=lossless "
              "representation=int16 → int24 representationLossless=true gainUnity=true mixerBypassed=true "
              "transcodedLossy=false declared=FLAC/96000/24/2 verified=FLAC/88200/24/? mismatch=rate 96000≠88200 "
              "device=USB DAC deviceFormat=int32");

    // The searched text starts at "mismatch=", so it also proves that 96000.004 against 96000 is
    // not reported as a rate difference. It fixes the order bits, channels, codec, and shows codec
    // names here in their given case, unlike the upper-case declared and verified fields.
    path.verified = SourceFormatFacts{"alac", 96000.004, 16, 6};
    EXPECT_NE(path.diagnosticDescription().find("mismatch=bits 24≠16 channels 2≠6 codec flac≠alac "),
              std::string::npos);
    // Codec names are compared without regard to case, and absent facts cannot disagree.
    path.verified = SourceFormatFacts{"Flac", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(path.diagnosticDescription().find("mismatch="), std::string::npos) << "nothing comparable differs";
}

// The three classifiers clean up names differently, so one spelling can be known to one and
// unknown to another. The DSD test accepts " .DSF" and "dff.\n", so it ignores case and strips
// surrounding blanks, line breaks and dots. Being lossless and being an exclusive candidate are
// separate answers: m4a is lossy yet a candidate, aiff-c is lossless yet not.
TEST(PlaybackSignalPath, CodecClassification) {
    struct Row {
        std::optional<std::string> codec;
        Lossless losslessness;
        bool dsd;
        bool exclusiveCandidate;
    };
    const Row rows[] = {
        {std::nullopt, Lossless::unknown, false, false},
        {"FLAC", Lossless::lossless, false, true},
        {" flac", Lossless::unknown, false, true},  // losslessness does not trim; the codec tests do
        {"Apple_Lossless", Lossless::unknown, false, true},
        {"m4a", Lossless::lossy, false, true},
        {"aiff-c", Lossless::lossless, false, false},
        {"opus", Lossless::lossy, false, false},
        {" .DSF", Lossless::unknown, true, false},
        {"dsd64", Lossless::unknown, false, false},
        {"dff.\n", Lossless::unknown, true, false},
        {"", Lossless::unknown, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec.value_or("(none)"));
        EXPECT_EQ(SourceFormatFacts::losslessness(row.codec), row.losslessness);
        EXPECT_EQ(isDSDFormat(row.codec), row.dsd);
        Track track;
        // A row without a codec leaves the track with no source format at all.
        if (row.codec) track.sourceFormat = AudioFormatFacts{row.codec, std::nullopt, std::nullopt, std::nullopt};
        EXPECT_EQ(isExclusiveLosslessCandidate(track), row.exclusiveCandidate);
    }
    // The other way to lack a codec: the source format is present but empty. It must be rejected
    // as well.
    Track noCodec;
    noCodec.sourceFormat = AudioFormatFacts{};
    EXPECT_FALSE(isExclusiveLosslessCandidate(noCodec));
}

TEST(PlaybackBackendContract, ValueTypes) {
    // Seconds are cut, not rounded: 7.9 is shown as 7s, where rounding would give 8s.
    EXPECT_EQ(PlaybackPreparationError::firstPCMTimedOut("range", 7.9).description(),
              "The range source produced no audio within 7s.");
    // Equality covers the values carried by a status as well as its kind: a differing flag or
    // reason text makes two statuses unequal.
    EXPECT_NE(PlaybackOutputStatus::exclusivePCM("DAC", 96000, true),
              PlaybackOutputStatus::exclusivePCM("DAC", 96000, false));
    EXPECT_EQ(PlaybackOutputStatus::exclusivePCM("DAC", 96000, true),
              PlaybackOutputStatus::exclusivePCM("DAC", 96000, true));
    EXPECT_NE(PlaybackOutputStatus::unavailable("busy"), PlaybackOutputStatus::unavailable("gone"));
    EXPECT_NE(PlaybackOutputStatus::unavailable(""), PlaybackOutputStatus::standard());
    // A default-constructed status equals standard, so no separate unset state has to be handled.
    EXPECT_EQ(PlaybackOutputStatus(), PlaybackOutputStatus::standard());
    EXPECT_EQ(PlaybackTransactionError::superseded().description(),
              "This playback attempt was superseded while it was preparing.");
}

}  // namespace
}  // namespace nadrel
