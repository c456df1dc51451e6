#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/Output/AudioRouteKind.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sorvan {

/// What a route can carry.
struct RouteCapabilities {
    /// The route may run the library's own sample-rate conversion stage.
    bool supportsHighQualitySRC = false;
    bool supportsDoP = false;
    /// Hz; the DoP policy treats 0 or less as not stated.
    double maxSampleRate = 0;
    /// Hz; the PCM carrier rates at which the route takes DoP, empty when it lists none.
    std::vector<double> supportedDoPCarrierSampleRates;
    bool supportsInteger24Output = false;
    /// The route passes samples unaltered.
    bool supportsBitPerfectTransport = false;
    std::optional<std::string> notes;

    // Field by field; doubles numerically (a NaN never equals), the carrier
    // list in order.
    bool operator==(const RouteCapabilities&) const = default;
};

/// One concrete output route.
struct RouteModel {
    std::string routeID;
    std::string routeName;
    AudioRouteKind kind = AudioRouteKind::unknown;
    RouteCapabilities capabilities;

    bool operator==(const RouteModel&) const = default;
};

// JSON. Capabilities: all seven keys, "notes" only when present; decoding
// requires "supportsHighQualitySRC", "supportsDoP" and "maxSampleRate", and
// a missing carrier list reads empty, missing 24-bit and bit-perfect flags
// false, missing notes absent. Route: "routeID", "routeName", "kind",
// "capabilities", all required.
void to_json(OrderedJson& out, const RouteCapabilities& value);
void to_json(nadrel::json::Json& out, const RouteCapabilities& value);
void from_json(const nadrel::json::Json& in, RouteCapabilities& value);
void to_json(OrderedJson& out, const RouteModel& value);
void to_json(nadrel::json::Json& out, const RouteModel& value);
void from_json(const nadrel::json::Json& in, RouteModel& value);

}  // namespace sorvan
