#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

Uuid decodeUuid(const json::Json& value, const char* key) {
    const auto text = json::decode<std::string>(value, key);
    const auto id = Uuid::parse(text);
    if (!id) throw json::DecodingError(std::string("\"") + key + "\" is not an identifier");
    return *id;
}

namespace {

// The value under a required key; json::required's checks, without decoding.
const json::Json& requiredValue(const json::Json& object, const char* key) {
    if (!object.is_object()) throw json::DecodingError(std::string("expected an object holding \"") + key + "\"");
    if (!object.contains(key)) throw json::DecodingError(std::string("missing key \"") + key + "\"");
    return object.at(key);
}

}  // namespace

Uuid requiredUuid(const json::Json& object, const char* key) { return decodeUuid(requiredValue(object, key), key); }

std::vector<Uuid> requiredUuids(const json::Json& object, const char* key) {
    const json::Json& array = requiredValue(object, key);
    if (!array.is_array()) throw json::DecodingError(std::string("\"") + key + "\" is not an array");
    std::vector<Uuid> ids;
    ids.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) ids.push_back(decodeUuid(array.at(i), key));
    return ids;
}

json::Json encodeUuids(const std::vector<Uuid>& ids) {
    json::Json out = json::Json::array();
    for (const auto& id : ids) out.push_back(id.toString());
    return out;
}

}  // namespace nadrel::knowledge
