/*
 * Checks the preset library from three sides: the text that identifies a preset, the way a
 * requested identifier leads to a usable preset, and the JSON form of a profile. A request passes
 * through the table of retired identifiers first, then through the availability, route and rate
 * tests, and ends at the baseline if any of them fails. Small libraries made from the `profile`
 * helper cover what the default library does not contain, such as retirement cycles, planned
 * presets and a baseline identifier without a preset.
 */
#include "SorvanCore/DSP/SRCPresetLibrary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvan {
namespace {

namespace json = nadrel::json;

// Literals on purpose of comparison: identifiers read from the library would match themselves
// whatever they were.
constexpr const char* kBaseline = "sorvan.src.v1.baseline";
constexpr const char* kDetail = "sorvan.src.v1.premium.detail";
constexpr const char* kSmooth = "sorvan.src.v1.premium.smooth";

// Builds a profile without rate bounds, so that availability and route kinds are the only reasons
// a test can give for refusing it. It passes no display name, in which case the identifier is
// used. By default only the built-in route is supported.
SRCProfile profile(const char* id, SRCPresetAvailability availability = SRCPresetAvailability::active,
                   std::set<AudioRouteKind> routes = {AudioRouteKind::builtIn}) {
    return SRCProfile(id, "1.0.0", SRCPhase::linear, 64, 8.0, 0.02, std::nullopt, availability, true,
                      SRCPresetReleaseChannel::beta, false, {std::nullopt, std::nullopt, std::move(routes), false});
}

// The fingerprint is compared as a whole string, so field order, number format and separators all
// count. A change in any of them gives an existing preset a new fingerprint.
TEST(SRCPresetLibrary, BuiltInFingerprintsAreByteExact) {
    const auto& library = SRCPresetLibrary::v1Default();
    // An assertion that ends the test, because the presets are indexed up to 2 below.
    ASSERT_EQ(library.presets().size(), 3u);
    EXPECT_EQ(library.baselinePreset().fingerprint(),
              "id=sorvan.src.v1.baseline;version=1.0.0;phase=linear;taps=128;beta=12.0;transition=0.01;"
              "channel=stable;frozen=true;compatMin=32000.0;compatMax=384000.0;compatRoutes=builtIn,unknown,usbDAC;"
              "compatEQ=true");
    // Read through `signature()`, which has to produce the same layout as `fingerprint()` does for
    // its neighbours.
    EXPECT_EQ(library.presets()[1].signature(),
              "id=sorvan.src.v1.premium.detail;version=1.0.0;phase=linear;taps=192;beta=13.0;transition=0.009;"
              "channel=stable;frozen=true;compatMin=32000.0;compatMax=384000.0;compatRoutes=builtIn,unknown,usbDAC;"
              "compatEQ=true");
    EXPECT_EQ(library.presets()[2].fingerprint(),
              "id=sorvan.src.v1.premium.smooth;version=1.0.0;phase=minimum;taps=128;beta=11.5;transition=0.012;"
              "channel=stable;frozen=true;compatMin=32000.0;compatMax=384000.0;compatRoutes=builtIn,unknown,usbDAC;"
              "compatEQ=true");
    EXPECT_EQ(library.presets()[2].displayName, "Smooth v1");
    EXPECT_FALSE(library.baselinePreset().userVisible);

    // No routes, no bounds; display name, availability and visibility stay out.
    auto bare = profile("x", SRCPresetAvailability::planned, {});
    EXPECT_EQ(bare.displayName, "x");
    // Missing bounds print as -1.0 and an empty route set as nothing, so the fields keep their
    // places.
    EXPECT_EQ(bare.fingerprint(),
              "id=x;version=1.0.0;phase=linear;taps=64;beta=8.0;transition=0.02;channel=beta;frozen=false;"
              "compatMin=-1.0;compatMax=-1.0;compatRoutes=;compatEQ=false");
    auto renamed = bare;
    renamed.displayName = "Other";
    renamed.availability = SRCPresetAvailability::active;
    renamed.userVisible = false;
    EXPECT_EQ(renamed.fingerprint(), bare.fingerprint());
    // Equality covers more than the fingerprint: two profiles can share a fingerprint and still be
    // unequal.
    EXPECT_NE(renamed, bare);
}

// Two lookups with different answers for an unknown identifier: `canonicalPresetID` hands it back
// unchanged, while `migratedPreferredPresetID` gives nothing unless the result names a preset.
// Both replace retired identifiers first.
TEST(SRCPresetLibrary, CanonicalIdentifiersAndCycles) {
    const auto& library = SRCPresetLibrary::v1Default();
    EXPECT_EQ(library.canonicalPresetID(std::string("sorvan.src.v1.hq")), kBaseline);
    EXPECT_EQ(library.canonicalPresetID(std::string(kDetail)), kDetail);
    EXPECT_EQ(library.canonicalPresetID(std::string("sorvan.src.v2.none")), "sorvan.src.v2.none");
    EXPECT_EQ(library.migratedPreferredPresetID(std::string("sorvan.src.v2.none")), std::nullopt);
    EXPECT_EQ(library.migratedPreferredPresetID(std::string("sorvan.src.v1.baseline.kaiser128")), kBaseline);
    EXPECT_EQ(library.canonicalPresetID(std::nullopt), std::nullopt);
    EXPECT_EQ(library.migratedPreferredPresetID(std::nullopt), std::nullopt);
    // Has to hold before the next line dereferences the result. `preset` also accepts a retired
    // identifier and returns its replacement.
    ASSERT_TRUE(library.preset("sorvan.src.v1.default"));
    EXPECT_EQ(library.preset("sorvan.src.v1.default")->id, kBaseline);
    EXPECT_EQ(library.preset("SORVAN.SRC.V1.BASELINE"), std::nullopt) << "exact comparison";

    const SRCPresetLibrary cycle("A", {profile("A"), profile("B")}, {{"A", "B"}, {"B", "A"}});
    // Following A leads to B and back to A. The walk has to notice this and stop, and the
    // identifier it started from is the answer.
    EXPECT_EQ(cycle.canonicalPresetID(std::string("A")), "A");
    EXPECT_EQ(cycle.canonicalPresetID(std::string("B")), "B");
    const SRCPresetLibrary selfLoop("A", {profile("A")}, {{"A", "A"}});
    EXPECT_EQ(selfLoop.canonicalPresetID(std::string("A")), "A");
    const SRCPresetLibrary chain("C", {profile("C")}, {{"A", "B"}, {"B", "C"}, {"X", "Y"}, {"Y", "X"}});
    // A goes to B and B to C. B has no profile of its own, so a step on the way need not exist in
    // the library.
    EXPECT_EQ(chain.canonicalPresetID(std::string("A")), "C") << "chains of retirements are followed to the end";
    // X and Y only lead to each other and neither is a preset, so resolution falls back to the
    // baseline C.
    EXPECT_EQ(chain.resolvedPreset(std::string("X"), false, std::nullopt, std::nullopt).id, "C");
}

// Refusing an empty list up front is what lets the fallback count on at least one preset being
// there.
TEST(SRCPresetLibrary, EmptyLibraryIsRefusedAtConstruction) {
    try {
        SRCPresetLibrary library("sorvan.src.v1.baseline", {}, {});
        FAIL() << "an empty library was built";
    } catch (const SRCPresetLibraryError& error) {
        EXPECT_EQ(error.errorCase(), SRCPresetLibraryError::Case::noPresets);
        EXPECT_STREQ(error.what(), "An SRC preset library needs at least one preset.");
    }
    // A baseline identifier that names nothing falls back to the first preset.
    const SRCPresetLibrary orphan("missing", {profile("first"), profile("second")}, {});
    EXPECT_EQ(orphan.baselinePreset().id, "first");
    // Both profiles support only the built-in route, yet a USB DAC request gets the first one: the
    // fallback is returned without a compatibility test.
    EXPECT_EQ(orphan.resolvedPreset(std::string("nothing"), false, AudioRouteKind::usbDAC, 44100.0).id, "first");
}

// A preference is kept only if its route and rate tests pass, otherwise the baseline is expected.
// The bounds belong to the range, so 32000 and 384000 keep the preset while 31999.9 and 705600 do
// not.
TEST(SRCPresetLibrary, ResolutionTable) {
    const auto& library = SRCPresetLibrary::v1Default();
    // NaN compares false with every number, so a careless bounds check could go either way; its
    // row requires that the preset is kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        // An empty route or rate leaves that test out, whereas an empty preference leads to the
        // baseline.
        std::optional<std::string> preferred;
        std::optional<AudioRouteKind> route;
        std::optional<double> rate;
        const char* expected;
    };
    const Row rows[] = {
        {"smooth on a USB DAC", kSmooth, AudioRouteKind::usbDAC, 96000.0, kSmooth},
        {"smooth on Bluetooth", kSmooth, AudioRouteKind::bluetooth, 96000.0, kBaseline},
        {"above the upper bound", kSmooth, AudioRouteKind::usbDAC, 705600.0, kBaseline},
        {"upper bound inclusive", kSmooth, AudioRouteKind::usbDAC, 384000.0, kSmooth},
        {"lower bound inclusive", kSmooth, AudioRouteKind::usbDAC, 32000.0, kSmooth},
        {"below the lower bound", kSmooth, AudioRouteKind::usbDAC, 31999.9, kBaseline},
        {"rate 0 is not tested", kSmooth, AudioRouteKind::usbDAC, 0.0, kSmooth},
        {"negative rate is not tested", kSmooth, AudioRouteKind::usbDAC, -96000.0, kSmooth},
        {"NaN rate is not tested", kSmooth, AudioRouteKind::usbDAC, nan, kSmooth},
        {"no rate", kSmooth, AudioRouteKind::usbDAC, std::nullopt, kSmooth},
        {"no route kind", kDetail, std::nullopt, 44100.0, kDetail},
        {"no preferred preset", std::nullopt, AudioRouteKind::usbDAC, 44100.0, kBaseline},
        {"retired identifier", "sorvan.src.v1.hq", AudioRouteKind::builtIn, 44100.0, kBaseline},
        {"unknown identifier", "sorvan.src.v9", AudioRouteKind::builtIn, 44100.0, kBaseline},
        {"empty identifier", "", AudioRouteKind::builtIn, 44100.0, kBaseline},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The `false` argument excludes planned presets; the default presets are not refused by it
        // here.
        EXPECT_EQ(library.resolvedPreset(row.preferred, false, row.route, row.rate).id, row.expected);
    }
}

TEST(SRCPresetLibrary, PlannedAndRoutelessProfiles) {
    const SRCPresetLibrary library("base", {profile("base"), profile("next", SRCPresetAvailability::planned),
                                            profile("routeless", SRCPresetAvailability::active, {})},
                                   {});
    // The same request is made twice and only the flag differs: a planned preset is refused
    // without it and accepted with it.
    EXPECT_EQ(library.resolvedPreset(std::string("next"), false, AudioRouteKind::builtIn, 44100.0).id, "base");
    EXPECT_EQ(library.resolvedPreset(std::string("next"), true, AudioRouteKind::builtIn, 44100.0).id, "next");
    // An empty route set supports no route; it does not mean that all are supported.
    EXPECT_EQ(library.resolvedPreset(std::string("routeless"), false, AudioRouteKind::builtIn, 44100.0).id, "base");
    // Without a route kind there is nothing to test, so the profile that fails on every named
    // route is accepted.
    EXPECT_EQ(library.resolvedPreset(std::string("routeless"), false, std::nullopt, 44100.0).id, "routeless");
    EXPECT_TRUE(SRCPresetLibrary::canUsePreset(*library.preset("routeless"), false, std::nullopt, std::nullopt));
}

TEST(SRCPresetLibrary, ProfileJson) {
    const auto& baseline = SRCPresetLibrary::v1Default().baselinePreset();
    const std::string text = orderedJSONText(baseline);
    // Keys come in a set order, doubles keep their `.0` while taps is an integer, and route kinds
    // are written by name.
    EXPECT_EQ(text,
              R"({"id":"sorvan.src.v1.baseline","version":"1.0.0","phase":"linear","taps":128,"kaiserBeta":12.0,)"
              R"("transitionBandRatio":0.01,"displayName":"Baseline v1","availability":"active","userVisible":false,)"
              R"("releaseChannel":"stable","parameterFrozen":true,"compatibility":{"minSampleRate":32000.0,)"
              R"("maxSampleRate":384000.0,"supportedRouteKinds":["builtIn","unknown","usbDAC"],"canStackWithEQ":true}})");
    EXPECT_EQ(json::decode<SRCProfile>(json::parse(text)), baseline);
    // Decodes from the encoded value directly, where the line before goes through text.
    EXPECT_EQ(json::decode<SRCProfile>(json::encode(baseline)), baseline);

    const auto unbounded = json::decode<SRCProfileCompatibility>(
        json::parse(R"({"supportedRouteKinds":[],"canStackWithEQ":false})"));
    // The rate bounds are optional: missing keys decode to empty values and are left out again
    // when written.
    EXPECT_EQ(unbounded, (SRCProfileCompatibility{std::nullopt, std::nullopt, {}, false}));
    EXPECT_EQ(orderedJSONText(unbounded), R"({"supportedRouteKinds":[],"canStackWithEQ":false})");

    const auto base = json::parse(text);
    // All twelve keys are required, even `displayName`, which the constructor can do without. Each
    // round starts from a complete object, so the erased key is the only defect.
    for (const char* key : {"id", "version", "phase", "taps", "kaiserBeta", "transitionBandRatio", "displayName",
                            "availability", "userVisible", "releaseChannel", "parameterFrozen", "compatibility"}) {
        SCOPED_TRACE(key);
        auto missing = base;
        missing.erase(key);
        EXPECT_THROW(json::decode<SRCProfile>(missing), json::DecodingError);
    }
    // Nothing is converted to fit: a fractional or quoted taps count, a quoted beta and a 0 for a
    // boolean are all refused, and enum names must match in case.
    const std::pair<const char*, json::Json> wrong[] = {
        {"phase", "Linear"},        {"taps", 128.5},          {"taps", "128"},  {"kaiserBeta", "12"},
        {"availability", "retired"}, {"releaseChannel", "gold"}, {"userVisible", 0}, {"compatibility", json::Json::array()},
    };
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(key);
        auto changed = base;
        changed[key] = value;
        EXPECT_THROW(json::decode<SRCProfile>(changed), json::DecodingError);
    }
    // The two missing-key cases cover the fields that have no default. The others show that a
    // wrong route name or a quoted bound fails the whole object, although the bound itself could
    // have been left out.
    for (const char* compatibility : {R"({"canStackWithEQ":true})", R"({"supportedRouteKinds":["builtIn"]})",
                                      R"({"supportedRouteKinds":["usbdac"],"canStackWithEQ":true})",
                                      R"({"minSampleRate":"32000","supportedRouteKinds":[],"canStackWithEQ":true})"}) {
        SCOPED_TRACE(compatibility);
        EXPECT_THROW(json::decode<SRCProfileCompatibility>(json::parse(compatibility)), json::DecodingError);
    }
}

}  // namespace
}  // namespace sorvan
