/*
 * Checks how a playback request turns into a chain of processing modules, and how that chain
 * becomes text. A request carries a route, a sample rate, a DSD flag and a preferred preset; the
 * selector answers with a descriptor whose modules and SRC profile are compared row by row. Such
 * descriptors then go into ChainSignature together with a route, so the signature tests build on
 * the selector's results. Further tests send signatures and descriptors through JSON and back and
 * list the inputs that decoding must refuse. Tests that need a selector build their own, so no
 * state is shared.
 */
#include "SorvanCore/DSP/ChainSignature.hpp"
#include "SorvanCore/DSP/DSPChainSelector.hpp"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

namespace json = nadrel::json;

// Spelled out here instead of being read from the library, so that a changed identifier makes
// these tests fail.
constexpr const char* kBaseline = "sorvan.src.v1.baseline";
constexpr const char* kDetail = "sorvan.src.v1.premium.detail";
constexpr const char* kSmooth = "sorvan.src.v1.premium.smooth";

// The capabilities are filled by position, so the order here must follow the struct's members. The
// route name is the same for every caller; tests tell routes apart by identifier, kind, maximum
// rate and flags.
RouteModel route(AudioRouteKind kind, bool highQualitySRC, std::string id = "R1", double maxSampleRate = 384000,
                 bool doP = false) {
    return {std::move(id), "Route", kind, {highQualitySRC, doP, maxSampleRate, {}, true, true, std::nullopt}};
}

// An empty `profile` means that the chain has no SRC profile at all, which is not the same as
// falling back to the baseline.
struct Expected {
    const char* chainID;
    std::optional<std::string> profile;
    const char* headroom;
    const char* output;
};

// Two decisions are separated here: whether the route gets an SRC profile at all, and which one.
// Bluetooth and AirPlay get none even with the high-quality flag set, and the built-in route gets
// none without it. Where a profile is due, an unusable preference ends at the baseline.
TEST(DefaultDSPChainSelector, RouteTable) {
    const DefaultDSPChainSelector selector(SRCPresetLibrary::v1Default());
    using K = AudioRouteKind;
    struct Row {
        const char* name;
        ChainSelectionRequest request;
        Expected expected;
    };
    // The baseline is the last resort and is not itself held to the limits: at 705600 Hz the
    // detail preset fails its 384000 Hz maximum, yet the baseline with the same maximum is chosen.
    // Rates of 0 and below skip the test, so the preference stays.
    const Row rows[] = {
        {"built-in with detail", {route(K::builtIn, true), 44100, false, kDetail, false},
         {"sorvan.route.builtin.hq", kDetail, "sorvan.headroom.-1.5db", "sorvan.output.builtIn"}},
        {"built-in without high-quality SRC", {route(K::builtIn, false), 44100, false, kDetail, false},
         {"sorvan.route.builtin.hq", std::nullopt, "sorvan.headroom.-1.5db", "sorvan.output.builtIn"}},
        {"USB DAC, DSD, no SRC", {route(K::usbDAC, false), 2822400, true, kDetail, false},
         {"sorvan.route.usbdac.dsd", std::nullopt, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
        {"USB DAC, PCM", {route(K::usbDAC, true), 96000, false, kSmooth, false},
         {"sorvan.route.usbdac.hq", kSmooth, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
        {"Bluetooth", {route(K::bluetooth, true), 44100, false, kDetail, true},
         {"sorvan.route.wireless.safe", std::nullopt, "sorvan.headroom.-1.0db", "sorvan.output.bluetooth"}},
        {"AirPlay", {route(K::airPlay, true), 44100, false, kSmooth, false},
         {"sorvan.route.wireless.safe", std::nullopt, "sorvan.headroom.-1.0db", "sorvan.output.airPlay"}},
        {"display audio gets the baseline untested", {route(K::displayAudio, true), 44100, false, kSmooth, false},
         {"sorvan.route.displayaudio.safe", kBaseline, "sorvan.headroom.-1.5db", "sorvan.output.displayAudio"}},
        {"unknown route", {route(K::unknown, true), 48000, false, kSmooth, false},
         {"sorvan.route.unknown.default", kSmooth, "sorvan.headroom.-1.5db", "sorvan.output.unknown"}},
        {"retired identifier", {route(K::builtIn, true), 44100, false, "sorvan.src.v1.hq", false},
         {"sorvan.route.builtin.hq", kBaseline, "sorvan.headroom.-1.5db", "sorvan.output.builtIn"}},
        {"above the presets' limit", {route(K::usbDAC, true), 705600, false, kDetail, false},
         {"sorvan.route.usbdac.hq", kBaseline, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
        {"rate 0 keeps the preset", {route(K::usbDAC, true), 0, false, kDetail, false},
         {"sorvan.route.usbdac.hq", kDetail, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
        {"negative rate keeps the preset", {route(K::usbDAC, true), -1, false, kDetail, false},
         {"sorvan.route.usbdac.hq", kDetail, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
        {"no preferred preset", {route(K::usbDAC, true), 44100, false, std::nullopt, false},
         {"sorvan.route.usbdac.hq", kBaseline, "sorvan.headroom.-2.0db", "sorvan.output.usbDAC"}},
    };
    for (const auto& row : rows) {
        // All rows run in one loop, so the trace is what names the row in a failure message.
        SCOPED_TRACE(row.name);
        const auto chain = selector.selectChain(row.request);
        EXPECT_EQ(chain.chainID, row.expected.chainID);
        EXPECT_EQ(chain.version, "1.0.0");
        // The chain has the same four modules in the same order for every row. The src module
        // stays in the list even when it has no profile, and decode carries none.
        const std::vector<DSPModuleDescriptor> modules{
            {DSPModuleKind::decode, std::nullopt},
            {DSPModuleKind::src, row.expected.profile},
            {DSPModuleKind::headroom, std::string(row.expected.headroom)},
            {DSPModuleKind::output, std::string(row.expected.output)},
        };
        EXPECT_EQ(chain.modules, modules);
        // A chain states its profile twice, in the src module and in `srcProfile`, and the two
        // must agree. The conditional keeps an absent profile from being dereferenced.
        EXPECT_EQ(chain.srcProfile ? std::optional<std::string>(chain.srcProfile->id) : std::nullopt,
                  row.expected.profile);
    }
}

TEST(ChainSignature, WorkedExampleAndEdgeCases) {
    const DefaultDSPChainSelector selector(SRCPresetLibrary::v1Default());
    const auto builtIn = route(AudioRouteKind::builtIn, true);
    const auto chain = selector.selectChain({builtIn, 44100, false, std::nullopt, false});
    const ChainSignature signature(chain, builtIn);
    // A module without a profile prints as `-`, as decode does here. The src field joins
    // identifier, version, phase, taps, beta and transition with `|`, and whole numbers held as
    // doubles keep their `.0`.
    EXPECT_EQ(signature.canonical,
              "chain=sorvan.route.builtin.hq;v=1.0.0;modules=decode:-,src:sorvan.src.v1.baseline,"
              "headroom:sorvan.headroom.-1.5db,output:sorvan.output.builtIn;"
              "src=sorvan.src.v1.baseline|1.0.0|linear|128|12.0|0.01;route=R1;routeKind=builtIn;maxSR=384000.0;"
              "dop=false");

    const auto plain = selector.selectChain({route(AudioRouteKind::builtIn, false), 44100, false, std::nullopt, false});
    // The chain was selected for route R1 but is signed with R2, maximum 0 and DoP on. The text
    // shows R2's values, so the route fields come from the second argument and not from the
    // selection. Without a profile the src field reads `none`.
    EXPECT_EQ(ChainSignature(plain, route(AudioRouteKind::builtIn, false, "R2", 0, true)).canonical,
              "chain=sorvan.route.builtin.hq;v=1.0.0;modules=decode:-,src:-,headroom:sorvan.headroom.-1.5db,"
              "output:sorvan.output.builtIn;src=none;route=R2;routeKind=builtIn;maxSR=0.0;dop=true");

    const DSPChainDescriptor empty{"c;1", "v", {}, std::nullopt};
    // Separators inside identifiers go in unchanged, so the text can be compared but not split
    // back into its fields with certainty. An empty module list leaves nothing after `modules=`.
    EXPECT_EQ(ChainSignature(empty, route(AudioRouteKind::usbDAC, true, "a=b;c", 44100)).canonical,
              "chain=c;1;v=v;modules=;src=none;route=a=b;c;routeKind=usbDAC;maxSR=44100.0;dop=false")
        << "nothing is escaped";

    // Only the route's identifier, kind, maximum and DoP flag count.
    auto renamed = builtIn;
    renamed.routeName = "Other";
    // The flag does steer selection, but here the finished chain is reused, which shows that the
    // signature itself ignores it.
    renamed.capabilities.supportsHighQualitySRC = false;
    renamed.capabilities.supportedDoPCarrierSampleRates = {176400};
    renamed.capabilities.notes = "n";
    EXPECT_EQ(ChainSignature(chain, renamed), signature);
    auto changed = builtIn;
    changed.routeID = "R9";
    EXPECT_NE(ChainSignature(chain, changed), signature);
    // Starting again from `builtIn` before each change leaves one difference at a time; otherwise
    // the earlier change alone would satisfy the next inequality.
    changed = builtIn;
    changed.kind = AudioRouteKind::unknown;
    EXPECT_NE(ChainSignature(chain, changed), signature);
    changed = builtIn;
    changed.capabilities.maxSampleRate = 192000;
    EXPECT_NE(ChainSignature(chain, changed), signature);
    changed = builtIn;
    changed.capabilities.supportsDoP = true;
    EXPECT_NE(ChainSignature(chain, changed), signature);

    // The profile's display name and compatibility stay out; its taps do not.
    auto relabelled = chain;
    relabelled.srcProfile->displayName = "x";
    relabelled.srcProfile->compatibility = {};
    EXPECT_EQ(ChainSignature(relabelled, builtIn), signature);
    // 129 taps against the baseline's 128. The label edits are still in place, but the equality
    // above has shown that they do not count, so the taps alone make the difference.
    relabelled.srcProfile->taps = 129;
    EXPECT_NE(ChainSignature(relabelled, builtIn), signature);
}

TEST(ChainSignature, JsonForms) {
    // Decoding takes any string as it is, even an empty one, and does not check that it looks like
    // a signature.
    const auto decoded = json::decode<ChainSignature>(json::parse(R"({"canonical": ""})"));
    EXPECT_EQ(decoded.canonical, "");
    const DSPChainDescriptor empty{"", "", {}, std::nullopt};
    // A chain with empty fields still prints its labels, such as `chain=;v=;modules=;src=none`, so
    // its text is never the empty string.
    EXPECT_NE(decoded, ChainSignature(empty, route(AudioRouteKind::unknown, false, "")));
    const ChainSignature stored("not;parsed=at all");
    EXPECT_EQ(json::encode(stored), json::parse(R"({"canonical":"not;parsed=at all"})"));
    EXPECT_EQ(json::decode<ChainSignature>(json::encode(stored)), stored);
    // In turn: key missing, null, wrong type, and a bare string in place of the object.
    for (const char* bad : {"{}", R"({"canonical":null})", R"({"canonical":5})", R"("text")"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<ChainSignature>(json::parse(bad)), json::DecodingError);
    }
}

TEST(DSPChainDescriptor, JsonForms) {
    const DefaultDSPChainSelector selector(SRCPresetLibrary::v1Default());
    const auto withProfile =
        selector.selectChain({route(AudioRouteKind::usbDAC, true), 44100, false, std::string(kDetail), false});
    EXPECT_EQ(json::decode<DSPChainDescriptor>(json::parse(orderedJSONText(withProfile))), withProfile);

    const auto withoutProfile =
        selector.selectChain({route(AudioRouteKind::bluetooth, true), 44100, false, std::nullopt, false});
    // Absent optionals are left out instead of being written as null: decode and src have no
    // `profileID`, and the chain has no `srcProfile` key.
    EXPECT_EQ(orderedJSONText(withoutProfile),
              R"({"chainID":"sorvan.route.wireless.safe","version":"1.0.0","modules":[{"kind":"decode"},)"
              R"({"kind":"src"},{"kind":"headroom","profileID":"sorvan.headroom.-1.0db"},)"
              R"({"kind":"output","profileID":"sorvan.output.bluetooth"}]})");
    EXPECT_EQ(json::decode<DSPChainDescriptor>(json::encode(withoutProfile)), withoutProfile);

    // Each text has one defect: a missing top-level key, modules that are not an array, an unknown
    // or missing kind, or a numeric profile identifier. The last one shows that `srcProfile` may
    // be absent but, once present, must be complete.
    for (const char* bad : {R"({"version":"1","modules":[]})", R"({"chainID":"c","modules":[]})",
                            R"({"chainID":"c","version":"1"})", R"({"chainID":"c","version":"1","modules":{}})",
                            R"({"chainID":"c","version":"1","modules":[{"kind":"resample"}]})",
                            R"({"chainID":"c","version":"1","modules":[{"profileID":"p"}]})",
                            R"({"chainID":"c","version":"1","modules":[{"kind":"eq","profileID":3}]})",
                            R"({"chainID":"c","version":"1","modules":[],"srcProfile":{"id":"x"}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<DSPChainDescriptor>(json::parse(bad)), json::DecodingError);
    }
    // Raw values are matched with their case, so only the lower-case spelling names the module.
    EXPECT_EQ(nadrel::fromRawValue<DSPModuleKind>("EQ"), std::nullopt);
    EXPECT_EQ(nadrel::fromRawValue<DSPModuleKind>("eq"), DSPModuleKind::eq);
    // No profile and an empty profile identifier are different values. The extra parentheses keep
    // the macro from splitting its arguments at the commas inside the braces.
    EXPECT_NE((DSPModuleDescriptor{DSPModuleKind::src, std::nullopt}), (DSPModuleDescriptor{DSPModuleKind::src, ""}));
}

}  // namespace
}  // namespace sorvan
