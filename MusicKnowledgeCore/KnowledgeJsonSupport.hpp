#pragma once

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <string>
#include <vector>

namespace nadrel::knowledge {

// Shared pieces of the knowledge types' JSON forms: identifiers are their
// upper-case text, enumerations their raw text, and an unknown text refuses
// the whole value.

Uuid decodeUuid(const json::Json& value, const char* key);
Uuid requiredUuid(const json::Json& object, const char* key);
std::vector<Uuid> requiredUuids(const json::Json& object, const char* key);
json::Json encodeUuids(const std::vector<Uuid>& ids);

/// Reads a required enumeration text; `parse(text, out)` is found by
/// argument-dependent lookup beside each enumeration.
template <typename Enum>
Enum requiredEnum(const json::Json& object, const char* key) {
    const auto text = json::required<std::string>(object, key);
    Enum value{};
    if (!parseRawValue(text, value)) throw json::DecodingError(std::string("unknown value \"") + text + "\" for \"" + key + "\"");
    return value;
}

}  // namespace nadrel::knowledge
