/*
 * Converts a route kind to and from JSON through its EnumText table, passing "kind" to the
 * decoder.
 */
#include "SorvanCore/Output/AudioRouteKind.hpp"

namespace sorvan {

void to_json(nadrel::json::Json& out, AudioRouteKind value) { out = nadrel::json::encode(value); }
void from_json(const nadrel::json::Json& in, AudioRouteKind& value) {
    value = nadrel::json::decode<AudioRouteKind>(in, "kind");
}

}  // namespace sorvan
