/*
 * Builds SRC profiles, derives their text identity and converts them to and from JSON. Route kinds
 * pass through one sorting helper for both the fingerprint and the JSON, so the two list them in
 * the same order. As with the chain descriptors, the OrderedJson writers name the keys and the
 * plain Json writers convert their result. Decoding a profile reaches the enum and compatibility
 * readers through the typed lookups.
 */
#include "SorvanCore/DSP/SRCProfile.hpp"

#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"

#include <algorithm>
#include <vector>

namespace sorvan {

namespace json = nadrel::json;

// Members are initialised in declaration order, and id is declared before displayName. The default
// name can therefore copy the finished id member; the profileID parameter is already moved from by
// then. A name that is given but empty is kept as it is.
SRCProfile::SRCProfile(std::string profileID, std::string profileVersion, SRCPhase filterPhase, std::int64_t tapCount,
                       double beta, double transitionBand, std::optional<std::string> name,
                       SRCPresetAvailability presetAvailability, bool visible, SRCPresetReleaseChannel channel,
                       bool frozen, SRCProfileCompatibility profileCompatibility)
    : id(std::move(profileID)),
      version(std::move(profileVersion)),
      phase(filterPhase),
      taps(tapCount),
      kaiserBeta(beta),
      transitionBandRatio(transitionBand),
      displayName(name ? std::move(*name) : id),
      availability(presetAvailability),
      userVisible(visible),
      releaseChannel(channel),
      parameterFrozen(frozen),
      compatibility(std::move(profileCompatibility)) {}

namespace {

// The set is ordered by enumerator value, so its own order would shift if the enumerators were
// rearranged. Sorting the raw texts makes the result depend on the texts alone.
std::vector<std::string> sortedRouteKinds(const std::set<AudioRouteKind>& kinds) {
    std::vector<std::string> texts;
    texts.reserve(kinds.size());
    for (const auto kind : kinds) texts.emplace_back(nadrel::rawValue(kind));
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace

// An empty set gives an empty text. The comma goes in front of each later entry, so none trails at
// the end.
std::string sortedRouteKindsText(const std::set<AudioRouteKind>& kinds) {
    std::string text;
    for (const auto& kind : sortedRouteKinds(kinds)) {
        if (!text.empty()) text += ",";
        text += kind;
    }
    return text;
}

// The item order, key names and number format are all part of the identity: changing one of them
// changes the fingerprint of every profile, and it no longer equals text stored earlier. A missing
// bound is written as -1, which keeps the item in place instead of dropping it.
std::string SRCProfile::fingerprint() const {
    return "id=" + id + ";version=" + version + ";phase=" + std::string(nadrel::rawValue(phase)) +
           ";taps=" + std::to_string(taps) + ";beta=" + defaultDoubleText(kaiserBeta) +
           ";transition=" + defaultDoubleText(transitionBandRatio) +
           ";channel=" + std::string(nadrel::rawValue(releaseChannel)) + ";frozen=" + boolText(parameterFrozen) +
           ";compatMin=" + defaultDoubleText(compatibility.minSampleRate.value_or(-1.0)) +
           ";compatMax=" + defaultDoubleText(compatibility.maxSampleRate.value_or(-1.0)) +
           ";compatRoutes=" + sortedRouteKindsText(compatibility.supportedRouteKinds) +
           ";compatEQ=" + boolText(compatibility.canStackWithEQ);
}

void to_json(json::Json& out, SRCPhase value) { out = json::encode(value); }
void from_json(const json::Json& in, SRCPhase& value) { value = json::decode<SRCPhase>(in, "phase"); }
void to_json(json::Json& out, SRCPresetAvailability value) { out = json::encode(value); }
void from_json(const json::Json& in, SRCPresetAvailability& value) {
    value = json::decode<SRCPresetAvailability>(in, "availability");
}
void to_json(json::Json& out, SRCPresetReleaseChannel value) { out = json::encode(value); }
void from_json(const json::Json& in, SRCPresetReleaseChannel& value) {
    value = json::decode<SRCPresetReleaseChannel>(in, "releaseChannel");
}

// A missing bound leaves its key out here, unlike the fingerprint, which writes -1 for it.
void to_json(OrderedJson& out, const SRCProfileCompatibility& value) {
    out = OrderedJson::object();
    if (value.minSampleRate) out["minSampleRate"] = *value.minSampleRate;
    if (value.maxSampleRate) out["maxSampleRate"] = *value.maxSampleRate;
    out["supportedRouteKinds"] = sortedRouteKinds(value.supportedRouteKinds);
    out["canStackWithEQ"] = value.canStackWithEQ;
}

void to_json(json::Json& out, const SRCProfileCompatibility& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

// The route kinds are read into a set, so their order in the input does not matter and repeated
// entries collapse into one.
void from_json(const json::Json& in, SRCProfileCompatibility& value) {
    value.minSampleRate = json::optional<double>(in, "minSampleRate");
    value.maxSampleRate = json::optional<double>(in, "maxSampleRate");
    value.supportedRouteKinds = json::required<std::set<AudioRouteKind>>(in, "supportedRouteKinds");
    value.canStackWithEQ = json::required<bool>(in, "canStackWithEQ");
}

// Keys are written in the order of these assignments, so moving a line changes the layout of the
// ordered output.
void to_json(OrderedJson& out, const SRCProfile& value) {
    out = OrderedJson::object();
    out["id"] = value.id;
    out["version"] = value.version;
    // Enums are stored as raw text directly, because their to_json overloads above take only the
    // plain Json type.
    out["phase"] = std::string(nadrel::rawValue(value.phase));
    out["taps"] = value.taps;
    out["kaiserBeta"] = value.kaiserBeta;
    out["transitionBandRatio"] = value.transitionBandRatio;
    out["displayName"] = value.displayName;
    out["availability"] = std::string(nadrel::rawValue(value.availability));
    out["userVisible"] = value.userVisible;
    out["releaseChannel"] = std::string(nadrel::rawValue(value.releaseChannel));
    out["parameterFrozen"] = value.parameterFrozen;
    // Indexing creates the nested value and the compatibility writer fills it in place.
    to_json(out["compatibility"], value.compatibility);
}

void to_json(json::Json& out, const SRCProfile& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

// Fields are replaced one by one, so a failure part way leaves the earlier ones already
// overwritten. A caller that must keep its old profile should decode into a fresh object.
void from_json(const json::Json& in, SRCProfile& value) {
    // Every key is required: a stored profile never falls back to the
    // initialiser's display-name default.
    value.id = json::required<std::string>(in, "id");
    value.version = json::required<std::string>(in, "version");
    value.phase = json::required<SRCPhase>(in, "phase");
    value.taps = json::required<std::int64_t>(in, "taps");
    value.kaiserBeta = json::required<double>(in, "kaiserBeta");
    value.transitionBandRatio = json::required<double>(in, "transitionBandRatio");
    value.displayName = json::required<std::string>(in, "displayName");
    value.availability = json::required<SRCPresetAvailability>(in, "availability");
    value.userVisible = json::required<bool>(in, "userVisible");
    value.releaseChannel = json::required<SRCPresetReleaseChannel>(in, "releaseChannel");
    value.parameterFrozen = json::required<bool>(in, "parameterFrozen");
    // The nested object follows its own reader, where the two rate bounds may be absent.
    value.compatibility = json::required<SRCProfileCompatibility>(in, "compatibility");
}

}  // namespace sorvan
