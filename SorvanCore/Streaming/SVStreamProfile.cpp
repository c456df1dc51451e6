/*
 * Chooses a streaming profile for a network and converts the profile, policy, intent and stream
 * types to and from JSON. The composite conversions build on those for profiles and enumerations,
 * and the enumerations share two templates driven by their raw-text tables. A missing key or
 * unknown text that is detected here ends decoding with a DecodingError.
 */
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <string>

namespace sorvan {

const SVStreamProfile SVStreamProfile::original{SVStreamingFormat::original, std::nullopt};
const SVStreamProfile SVStreamProfile::opus192{SVStreamingFormat::opus, 192};

// Built on the first call and shared by every later one, so the returned reference stays valid
// between calls.
const SVStreamingPolicy& SVStreamingPolicy::defaultPolicy() {
    static const SVStreamingPolicy policy{SVStreamProfile::original, SVStreamProfile::opus192,
                                          SVStreamProfile::opus192};
    return policy;
}

// Desktop shares the Wi-Fi profile, but the intent keeps the context it was asked for. With the
// default policy, desktop gives the original format marked desktop, and cellular gives Opus at 192
// marked cellular.
SVEffectiveStreamingIntent SVStreamingPolicy::intent(SVStreamNetworkContext context) const {
    switch (context) {
        case SVStreamNetworkContext::wifi:
        case SVStreamNetworkContext::desktop:
            return {wifi, context};
        case SVStreamNetworkContext::cellular: return {cellular, context};
        case SVStreamNetworkContext::web: return {webDefault, context};
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer; it
    // gets the Wi-Fi profile.
    return {wifi, context};
}

namespace {

template <typename E>
void enumToJson(json::Json& out, E value) {
    out = std::string(nadrel::rawValue(value));
}

// The key name in what goes into the error text, as in: format has an unknown value "flac". The
// target is assigned only after the lookup succeeds, so unknown text leaves it unchanged.
template <typename E>
void enumFromJson(const json::Json& in, E& value, const char* what) {
    const auto text = json::decode<std::string>(in, what);
    const auto parsed = nadrel::fromRawValue<E>(text);
    if (!parsed) throw json::DecodingError(std::string(what) + " has an unknown value \"" + text + "\"");
    value = *parsed;
}

}  // namespace

void to_json(json::Json& out, SVStreamingFormat value) { enumToJson(out, value); }
void from_json(const json::Json& in, SVStreamingFormat& value) { enumFromJson(in, value, "format"); }
void to_json(json::Json& out, SVStreamNetworkContext value) { enumToJson(out, value); }
void from_json(const json::Json& in, SVStreamNetworkContext& value) { enumFromJson(in, value, "network"); }
void to_json(json::Json& out, SVStreamFallbackReason value) { enumToJson(out, value); }
void from_json(const json::Json& in, SVStreamFallbackReason& value) { enumFromJson(in, value, "fallbackReason"); }

void to_json(json::Json& out, const SVStreamProfile& value) {
    out = json::Json::object();
    to_json(out["format"], value.format);
    json::putOptional(out, "bitrateKbps", value.bitrateKbps);
}

// The bit rate is not checked against the format here, so an opus profile without one still
// decodes.
void from_json(const json::Json& in, SVStreamProfile& value) {
    const auto it = in.find("format");
    if (it == in.end()) throw json::DecodingError("missing key \"format\"");
    from_json(*it, value.format);
    value.bitrateKbps = json::optional<std::int64_t>(in, "bitrateKbps");
}

void to_json(json::Json& out, const SVStreamingPolicy& value) {
    out = json::Json::object();
    to_json(out["wifi"], value.wifi);
    to_json(out["cellular"], value.cellular);
    to_json(out["webDefault"], value.webDefault);
}

// Fields are replaced one by one. If a later key throws, the earlier ones already hold new values,
// so a caller should drop the target after a failure.
void from_json(const json::Json& in, SVStreamingPolicy& value) {
    value.wifi = json::required<SVStreamProfile>(in, "wifi");
    value.cellular = json::required<SVStreamProfile>(in, "cellular");
    value.webDefault = json::required<SVStreamProfile>(in, "webDefault");
}

void to_json(json::Json& out, const SVEffectiveStreamingIntent& value) {
    out = json::Json::object();
    to_json(out["requested"], value.requested);
    to_json(out["network"], value.network);
}

void from_json(const json::Json& in, SVEffectiveStreamingIntent& value) {
    value.requested = json::required<SVStreamProfile>(in, "requested");
    const auto it = in.find("network");
    if (it == in.end()) throw json::DecodingError("missing key \"network\"");
    from_json(*it, value.network);
}

void to_json(json::Json& out, const SVEffectiveStream& value) {
    out = json::Json::object();
    to_json(out["requested"], value.requested);
    to_json(out["effective"], value.effective);
    // The key is left out when there is no reason, which the decoder reads back as none.
    if (value.fallbackReason) to_json(out["fallbackReason"], *value.fallbackReason);
}

void from_json(const json::Json& in, SVEffectiveStream& value) {
    value.requested = json::required<SVStreamProfile>(in, "requested");
    value.effective = json::required<SVStreamProfile>(in, "effective");
    // Clears any reason left in a reused target, since an absent or null key assigns nothing
    // below.
    value.fallbackReason.reset();
    const auto it = in.find("fallbackReason");
    if (it != in.end() && !it->is_null()) {
        SVStreamFallbackReason reason{};
        from_json(*it, reason);
        value.fallbackReason = reason;
    }
}

}  // namespace sorvan
