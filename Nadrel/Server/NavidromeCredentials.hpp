#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <string>

namespace nadrel {

/// User name and plain password of one server. The password never goes
/// into a URL or a log line; only the salted token derived from it does.
struct NavidromeCredentials {
    std::string username;
    std::string password;
    bool operator==(const NavidromeCredentials&) const = default;
};

/// {"username": ..., "password": ...}; both keys required when reading.
inline void to_json(json::Json& out, const NavidromeCredentials& value) {
    out = json::Json::object();
    json::put(out, "username", value.username);
    json::put(out, "password", value.password);
}

inline void from_json(const json::Json& in, NavidromeCredentials& value) {
    value.username = json::required<std::string>(in, "username");
    value.password = json::required<std::string>(in, "password");
}

}  // namespace nadrel
