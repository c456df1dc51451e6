/*
 * Flattens a DSP chain and its route into one line of text, so that equal settings give equal
 * text. The JSON functions carry that text as it is and never take it apart.
 */
#include "SorvanCore/DSP/ChainSignature.hpp"

#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

namespace sorvan {

namespace json = nadrel::json;

ChainSignature::ChainSignature(const DSPChainDescriptor& chain, const RouteModel& route) {
    std::string modules;
    // Modules are joined in chain order, so reordering them changes the signature. A module
    // without a profile ID ends in ":-".
    for (std::size_t i = 0; i < chain.modules.size(); ++i) {
        if (i > 0) modules += ",";
        modules += nadrel::rawValue(chain.modules[i].kind);
        modules += ":";
        modules += chain.modules[i].profileID.value_or("-");
    }
    std::string src = "none";
    if (const auto& profile = chain.srcProfile) {
        src = profile->id + "|" + profile->version + "|" + std::string(nadrel::rawValue(profile->phase)) + "|" +
              std::to_string(profile->taps) + "|" + defaultDoubleText(profile->kaiserBeta) + "|" +
              defaultDoubleText(profile->transitionBandRatio);
    }
    // Changing a key, a separator or the order here changes the text for the same settings, so
    // signatures already saved as JSON would no longer match.
    canonical = "chain=" + chain.chainID + ";v=" + chain.version + ";modules=" + modules + ";src=" + src +
                ";route=" + route.routeID + ";routeKind=" + std::string(nadrel::rawValue(route.kind)) +
                ";maxSR=" + defaultDoubleText(route.capabilities.maxSampleRate) +
                ";dop=" + boolText(route.capabilities.supportsDoP);
}

void to_json(json::Json& out, const ChainSignature& value) {
    out = json::Json::object();
    out["canonical"] = value.canonical;
}

void from_json(const json::Json& in, ChainSignature& value) {
    value.canonical = json::required<std::string>(in, "canonical");
}

}  // namespace sorvan
