#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <optional>
#include <string>

namespace nadrel {

/// One saved server connection. The password and the extra HTTP headers live
/// in the keychain, never in this value. Addresses are absolute texts.
struct NadrelServer {
    std::string id;  // lower-cased absolute text of the base address; keys everything stored per server
    std::string baseURL;
    std::string username;
    std::string displayName;
    std::optional<std::string> publicBaseURL;

    bool operator==(const NadrelServer&) const = default;
};

void to_json(json::Json& out, const NadrelServer& value);
void from_json(const json::Json& in, NadrelServer& value);

}  // namespace nadrel
