/*
 * Maps routes and their capabilities to and from JSON. The OrderedJson writers hold the field
 * lists, and the plain Json writers convert their output, so a new field is added to one writer
 * and to the matching reader.
 */
#include "SorvanCore/Output/RouteModel.hpp"

namespace sorvan {

namespace json = nadrel::json;

void to_json(OrderedJson& out, const RouteCapabilities& value) {
    out = OrderedJson::object();
    out["supportsHighQualitySRC"] = value.supportsHighQualitySRC;
    out["supportsDoP"] = value.supportsDoP;
    out["maxSampleRate"] = value.maxSampleRate;
    out["supportedDoPCarrierSampleRates"] = value.supportedDoPCarrierSampleRates;
    out["supportsInteger24Output"] = value.supportsInteger24Output;
    out["supportsBitPerfectTransport"] = value.supportsBitPerfectTransport;
    // An absent note leaves the key out instead of writing null.
    if (value.notes) out["notes"] = *value.notes;
}

void to_json(json::Json& out, const RouteCapabilities& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

void from_json(const json::Json& in, RouteCapabilities& value) {
    value.supportsHighQualitySRC = json::required<bool>(in, "supportsHighQualitySRC");
    value.supportsDoP = json::required<bool>(in, "supportsDoP");
    value.maxSampleRate = json::required<double>(in, "maxSampleRate");
    // An empty list, whether stored or defaulted, makes the DoP policy judge carriers by
    // maxSampleRate instead.
    value.supportedDoPCarrierSampleRates =
        json::optional<std::vector<double>>(in, "supportedDoPCarrierSampleRates").value_or(std::vector<double>{});
    // A missing flag reads as false, so absent data never claims an ability for the route.
    value.supportsInteger24Output = json::optional<bool>(in, "supportsInteger24Output").value_or(false);
    value.supportsBitPerfectTransport = json::optional<bool>(in, "supportsBitPerfectTransport").value_or(false);
    value.notes = json::optional<std::string>(in, "notes");
}

void to_json(OrderedJson& out, const RouteModel& value) {
    out = OrderedJson::object();
    out["routeID"] = value.routeID;
    out["routeName"] = value.routeName;
    out["kind"] = std::string(nadrel::rawValue(value.kind));
    // Fills the nested object in place through the ordered writer, so the capabilities are written
    // in that writer's key order too.
    to_json(out["capabilities"], value.capabilities);
}

void to_json(json::Json& out, const RouteModel& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

// All four keys go through the required reader, unlike the capabilities, where some have defaults.
// The nested object is decoded by the reader above.
void from_json(const json::Json& in, RouteModel& value) {
    value.routeID = json::required<std::string>(in, "routeID");
    value.routeName = json::required<std::string>(in, "routeName");
    value.kind = json::required<AudioRouteKind>(in, "kind");
    value.capabilities = json::required<RouteCapabilities>(in, "capabilities");
}

}  // namespace sorvan
