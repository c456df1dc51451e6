/*
 * Pins the JSON form of output routes and their capabilities: which keys may be missing, which
 * inputs are refused, and the exact text written. Decoding goes from text through a parsed value
 * to a typed one, and a complete route must survive encoding and decoding unchanged. Equality is
 * tested on its own because it has cases, such as NaN, where a copy differs from its source.
 */
#include "SorvanCore/Output/OutputAdapter.hpp"
#include "SorvanCore/Output/RouteModel.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvan {
namespace {

namespace json = nadrel::json;

TEST(RouteModel, CapabilitiesDecodeWithDefaultsAndEncodeInOrder) {
    // Only these three keys are required. The others fall back to an empty list, false or absent,
    // so a missing key never grants a capability.
    const auto minimal = json::decode<RouteCapabilities>(
        json::parse(R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":192000})"));
    EXPECT_TRUE(minimal.supportsHighQualitySRC);
    EXPECT_FALSE(minimal.supportsDoP);
    EXPECT_EQ(minimal.maxSampleRate, 192000);
    EXPECT_TRUE(minimal.supportedDoPCarrierSampleRates.empty());
    EXPECT_FALSE(minimal.supportsInteger24Output);
    EXPECT_FALSE(minimal.supportsBitPerfectTransport);
    EXPECT_EQ(minimal.notes, std::nullopt);
    // Text is compared, so key order and number form count: 192000 comes back as 192000.0.
    // Defaults are written out, but absent notes leave no key at all.
    EXPECT_EQ(orderedJSONText(minimal),
              R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":192000.0,)"
              R"("supportedDoPCarrierSampleRates":[],"supportsInteger24Output":false,)"
              R"("supportsBitPerfectTransport":false})");

    const RouteModel route{"usb:1", "USB DAC", AudioRouteKind::usbDAC,
                           {true, true, 384000, {176400, 352800}, true, true, "measured"}};
    EXPECT_EQ(orderedJSONText(route),
              R"({"routeID":"usb:1","routeName":"USB DAC","kind":"usbDAC","capabilities":)"
              R"({"supportsHighQualitySRC":true,"supportsDoP":true,"maxSampleRate":384000.0,)"
              R"("supportedDoPCarrierSampleRates":[176400.0,352800.0],"supportsInteger24Output":true,)"
              R"("supportsBitPerfectTransport":true,"notes":"measured"}})");
    // This route has every optional field filled, so a field lost in either direction would break
    // the equality.
    EXPECT_EQ(json::decode<RouteModel>(json::encode(route)), route);
}

TEST(RouteModel, RefusesMissingKeysWrongTypesAndUnknownKinds) {
    // The first two lack a required key; the rest hold a wrong type. An optional key may be
    // missing, but once present it must have its type: 0 is not taken for false, nor a single
    // number for a list.
    const char* badCapabilities[] = {
        R"({"supportsHighQualitySRC":true,"supportsDoP":false})",
        R"({"supportsHighQualitySRC":true,"maxSampleRate":48000})",
        R"({"supportsHighQualitySRC":"yes","supportsDoP":false,"maxSampleRate":48000})",
        R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":48000,"supportedDoPCarrierSampleRates":176400})",
        R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":48000,"supportedDoPCarrierSampleRates":["176400"]})",
        R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":48000,"notes":5})",
        R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":48000,"supportsInteger24Output":0})",
    };
    for (const char* text : badCapabilities) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::decode<RouteCapabilities>(json::parse(text)), json::DecodingError);
    }
    const std::string capabilities = R"({"supportsHighQualitySRC":true,"supportsDoP":false,"maxSampleRate":48000})";
    // These are raw JSON fragments, so the strings bring their own quotes while 3 and null stand
    // bare. The capabilities are valid, leaving the kind as the sole cause. Unrecognised text is
    // refused, not mapped to the existing unknown case.
    for (const char* kind : {"\"usbdac\"", "\"USBDAC\"", "\"\"", "3", "null"}) {
        SCOPED_TRACE(kind);
        const std::string text =
            std::string(R"({"routeID":"r","routeName":"n","kind":)") + kind + R"(,"capabilities":)" + capabilities + "}";
        EXPECT_THROW(json::decode<RouteModel>(json::parse(text)), json::DecodingError);
    }
    // The route name is required too; here the kind is valid and only the name is missing.
    EXPECT_THROW(json::decode<RouteModel>(json::parse(R"({"routeID":"r","kind":"usbDAC","capabilities":)" +
                                                      capabilities + "}")),
                 json::DecodingError);
    EXPECT_EQ(json::decode<AudioRouteKind>(json::parse(R"("usbDAC")")), AudioRouteKind::usbDAC);
    // The order of the cases is pinned along with their number, so inserting or moving one fails
    // here.
    EXPECT_EQ(nadrel::allCases<AudioRouteKind>(),
              (std::array{AudioRouteKind::builtIn, AudioRouteKind::bluetooth, AudioRouteKind::usbDAC,
                          AudioRouteKind::airPlay, AudioRouteKind::displayAudio, AudioRouteKind::unknown}));
    EXPECT_EQ(json::decode<ExclusiveMode>(json::parse(R"("on")")), ExclusiveMode::on);
    EXPECT_THROW(json::decode<ExclusiveMode>(json::parse(R"("On")")), json::DecodingError);
}

TEST(RouteModel, Equality) {
    RouteCapabilities a{true, true, 384000, {176400, 352800}, true, true, std::nullopt};
    RouteCapabilities b = a;
    EXPECT_EQ(a, b);
    b.supportedDoPCarrierSampleRates = {352800, 176400};
    EXPECT_NE(a, b) << "carrier order counts";
    b = a;
    b.notes = "";
    EXPECT_NE(a, b) << "absent notes differ from empty notes";
    b = a;
    // Both sides get the same NaN and are otherwise equal. Code that looks for changes by
    // comparing capabilities would therefore see a change every time.
    a.maxSampleRate = b.maxSampleRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(a, b) << "a NaN never compares equal";

    // Built as passed; nothing measures the bytes.
    const PCMFrameBuffer buffer{44100, 2, 24, 1000, std::vector<std::uint8_t>(7, 0)};
    // 1000 frames of two 24-bit channels need 1000 * 2 * 3 = 6000 bytes, yet the 7 given are kept,
    // so readers cannot derive the data size from the other fields.
    EXPECT_EQ(buffer.interleavedPCMData.size(), 7u);
}

}  // namespace
}  // namespace sorvan
