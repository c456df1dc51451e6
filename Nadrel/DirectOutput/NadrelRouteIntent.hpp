#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Settings/Settings.hpp"

#include <cstdint>
#include <string>

namespace nadrel {

/// Which output device Direct Output should play on: the system's default,
/// or one named device when it is present. Only the ID is used to match.
///
/// Stored (read only) as JSON data under "nadrel.output.routeIntent.v1": an
/// object with exactly one key, {"followSystem":{}} or
/// {"device":{"id":<whole number in the unsigned 32-bit range>,"name":"..."}}.
class NadrelRouteIntent {
public:
    enum class Kind { followSystem, device };

    static constexpr const char* kSettingsKey = "nadrel.output.routeIntent.v1";

    static NadrelRouteIntent followSystem() { return NadrelRouteIntent(Kind::followSystem, 0, {}); }
    static NadrelRouteIntent device(std::uint32_t id, std::string name) {
        return NadrelRouteIntent(Kind::device, id, std::move(name));
    }

    /// The stored intent, followSystem when there is none or it cannot be
    /// decoded (the error is dropped). Never throws.
    static NadrelRouteIntent load(const Settings& settings) noexcept;
    static NadrelRouteIntent load() noexcept;

    /// Throws json::DecodingError for an object that does not hold exactly
    /// one key, "followSystem" or "device" ("Invalid number of keys found,
    /// expected one."; an extra key beside the case fails too), a case value
    /// that is not an object, and
    /// a missing or mistyped "id" or "name" (negative, fractional, too large
    /// or text IDs included).
    static NadrelRouteIntent decode(const json::Json& value);
    json::Json encode() const;

    Kind kind() const noexcept { return kind_; }
    /// For Kind::device.
    std::uint32_t id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }

    bool operator==(const NadrelRouteIntent&) const = default;

private:
    NadrelRouteIntent(Kind kind, std::uint32_t id, std::string name) : kind_(kind), id_(id), name_(std::move(name)) {}

    Kind kind_;
    std::uint32_t id_;
    std::string name_;
};

}  // namespace nadrel
