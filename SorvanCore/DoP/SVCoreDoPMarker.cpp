/*
 * Converts the marker and the encode state to and from JSON; the state passes its one field to the
 * marker overloads, so both accept the same two numbers.
 */
#include "SorvanCore/DoP/SVCoreDoPMarker.hpp"

namespace sorvan {

void to_json(nadrel::json::Json& json, const SVCoreDoPMarker& marker) {
    json = static_cast<int>(rawValue(marker));
}

void from_json(const nadrel::json::Json& json, SVCoreDoPMarker& marker) {
    // Decoded as an int, not a byte, so 261 is refused instead of wrapping to 5.
    const auto raw = nadrel::json::decode<int>(json, "marker");
    const auto decoded = doPMarkerFromRawValue(raw);
    // Throwing before the assignment leaves `marker` unchanged.
    if (!decoded) throw nadrel::json::DecodingError("marker is not 5 or 250");
    marker = *decoded;
}

void to_json(nadrel::json::Json& json, const SVCoreDoPEncodeState& state) {
    json = nadrel::json::Json::object();
    json["nextMarker"] = state.nextMarker;
}

void from_json(const nadrel::json::Json& json, SVCoreDoPEncodeState& state) {
    if (!json.is_object()) throw nadrel::json::DecodingError("encode state is not an object");
    const auto it = json.find("nextMarker");
    if (it == json.end()) throw nadrel::json::DecodingError("missing key \"nextMarker\"");
    from_json(*it, state.nextMarker);
}

}  // namespace sorvan
