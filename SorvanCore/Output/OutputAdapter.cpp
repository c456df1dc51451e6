/*
 * Converts the exclusive-use setting to and from JSON through its EnumText table, passing
 * "exclusiveMode" to the decoder.
 */
#include "SorvanCore/Output/OutputAdapter.hpp"

namespace sorvan {

void to_json(nadrel::json::Json& out, ExclusiveMode value) { out = nadrel::json::encode(value); }
void from_json(const nadrel::json::Json& in, ExclusiveMode& value) {
    value = nadrel::json::decode<ExclusiveMode>(in, "exclusiveMode");
}

}  // namespace sorvan
