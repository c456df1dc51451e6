/*
 * Turns the stored JSON into a route intent and back. decode() is strict and throws on anything
 * unexpected, while the load() overloads catch every error and answer followSystem, so their
 * callers need no error path.
 */
#include "Nadrel/DirectOutput/NadrelRouteIntent.hpp"

namespace nadrel {

NadrelRouteIntent NadrelRouteIntent::load(const Settings& settings) noexcept {
    try {
        const auto data = settings.dataValue(kSettingsKey);
        if (!data) return followSystem();
        // The view borrows the bytes held by `data`, which therefore has to stay alive until the
        // parse is done.
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        return decode(json::parse(text));
    } catch (...) {
        return followSystem();
    }
}

NadrelRouteIntent NadrelRouteIntent::load() noexcept {
    try {
        // The overload called here handles its own errors; this try is for defaultSettings().
        return load(defaultSettings());
    } catch (...) {
        return followSystem();
    }
}

NadrelRouteIntent NadrelRouteIntent::decode(const json::Json& value) {
    if (!value.is_object()) throw json::DecodingError("route intent is not an object");
    // Exactly one key, and it names a case: an object that carries anything
    // beside it was written by something else and is not trusted.
    if (value.size() != 1) throw json::DecodingError("Invalid number of keys found, expected one.");
    const bool follows = value.contains("followSystem");
    // With the size already known to be one, finding either name proves that it is the only key.
    if (!follows && !value.contains("device")) throw json::DecodingError("Invalid number of keys found, expected one.");
    const auto& body = value.at(follows ? "followSystem" : "device");
    if (!body.is_object()) throw json::DecodingError("the route intent's value is not an object");
    if (follows) return followSystem();
    return device(json::required<std::uint32_t>(body, "id"), json::required<std::string>(body, "name"));
}

json::Json NadrelRouteIntent::encode() const {
    if (kind_ == Kind::followSystem) return json::Json{{"followSystem", json::Json::object()}};
    return json::Json{{"device", json::Json{{"id", id_}, {"name", name_}}}};
}

}  // namespace nadrel
