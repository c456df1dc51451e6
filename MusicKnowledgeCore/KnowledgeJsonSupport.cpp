/*
 * Reads and writes identifiers for the knowledge types' JSON, turning each malformed shape into a
 * DecodingError that names the key.
 */
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

Uuid decodeUuid(const json::Json& value, const char* key) {
    // `key` serves only the error messages here; the value has already been looked up.
    const auto text = json::decode<std::string>(value, key);
    const auto id = Uuid::parse(text);
    if (!id) throw json::DecodingError(std::string("\"") + key + "\" is not an identifier");
    return *id;
}

Uuid requiredUuid(const json::Json& object, const char* key) {
    // Checked before the lookup so that a value of the wrong shape is reported as such and not as
    // a missing key.
    if (!object.is_object()) throw json::DecodingError(std::string("expected an object holding \"") + key + "\"");
    const auto it = object.find(key);
    if (it == object.end()) throw json::DecodingError(std::string("missing key \"") + key + "\"");
    return decodeUuid(*it, key);
}

std::vector<Uuid> requiredUuids(const json::Json& object, const char* key) {
    if (!object.is_object()) throw json::DecodingError(std::string("expected an object holding \"") + key + "\"");
    const auto it = object.find(key);
    if (it == object.end()) throw json::DecodingError(std::string("missing key \"") + key + "\"");
    if (!it->is_array()) throw json::DecodingError(std::string("\"") + key + "\" is not an array");
    std::vector<Uuid> ids;
    ids.reserve(it->size());
    // One bad element refuses the whole list, and its error names the array's key. An empty array
    // is accepted and gives an empty list.
    for (const auto& element : *it) ids.push_back(decodeUuid(element, key));
    return ids;
}

json::Json encodeUuids(const std::vector<Uuid>& ids) {
    // Starts as an array so that an empty list is still written as one, which requiredUuids
    // demands.
    json::Json out = json::Json::array();
    for (const auto& id : ids) out.push_back(id.toString());
    return out;
}

}  // namespace nadrel::knowledge
