#include "Nadrel/DirectOutput/NadrelRouteIntent.hpp"

namespace nadrel {

NadrelRouteIntent NadrelRouteIntent::load(const Settings& settings) noexcept {
    try {
        const auto data = settings.dataValue(kSettingsKey);
        if (!data) return followSystem();
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        return decode(json::parse(text));
    } catch (...) {
        return followSystem();
    }
}

NadrelRouteIntent NadrelRouteIntent::load() noexcept {
    try {
        return load(defaultSettings());
    } catch (...) {
        return followSystem();
    }
}

NadrelRouteIntent NadrelRouteIntent::decode(const json::Json& value) {
    if (!value.is_object()) throw json::DecodingError("route intent is not an object");
    // Keys other than the two cases are ignored, so a later writer may add
    // fields; exactly one case key must be present.
    const bool follows = value.contains("followSystem");
    const bool names = value.contains("device");
    if (follows == names) throw json::DecodingError("Invalid number of keys found, expected one.");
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
