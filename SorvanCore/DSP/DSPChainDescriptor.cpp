/*
 * Turns chain and module descriptors into JSON and back. The OrderedJson writers are the one place
 * that names the output keys; the plain Json writers run them first and convert the result, so
 * both forms carry the same content. Reading fills the caller's object field by field.
 */
#include "SorvanCore/DSP/DSPChainDescriptor.hpp"

namespace sorvan {

namespace json = nadrel::json;

void to_json(json::Json& out, DSPModuleKind value) { out = json::encode(value); }
void from_json(const json::Json& in, DSPModuleKind& value) { value = json::decode<DSPModuleKind>(in, "kind"); }

void to_json(OrderedJson& out, const DSPModuleDescriptor& value) {
    out = OrderedJson::object();
    out["kind"] = std::string(nadrel::rawValue(value.kind));
    if (value.profileID) out["profileID"] = *value.profileID;
}

void to_json(json::Json& out, const DSPModuleDescriptor& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

void from_json(const json::Json& in, DSPModuleDescriptor& value) {
    value.kind = json::required<DSPModuleKind>(in, "kind");
    value.profileID = json::optional<std::string>(in, "profileID");
}

void to_json(OrderedJson& out, const DSPChainDescriptor& value) {
    out = OrderedJson::object();
    out["chainID"] = value.chainID;
    out["version"] = value.version;
    // The reference points into out, so the loop must finish with it before srcProfile is added:
    // inserting another key may move the stored values.
    auto& modules = out["modules"] = OrderedJson::array();
    for (const auto& module : value.modules) {
        OrderedJson element;
        to_json(element, module);
        modules.push_back(std::move(element));
    }
    // Indexing creates the key, so it happens only under the test; a chain without a profile gets
    // no srcProfile key at all.
    if (value.srcProfile) to_json(out["srcProfile"], *value.srcProfile);
}

void to_json(json::Json& out, const DSPChainDescriptor& value) {
    OrderedJson ordered;
    to_json(ordered, value);
    out = json::Json(ordered);
}

void from_json(const json::Json& in, DSPChainDescriptor& value) {
    value.chainID = json::required<std::string>(in, "chainID");
    value.version = json::required<std::string>(in, "version");
    value.modules = json::required<std::vector<DSPModuleDescriptor>>(in, "modules");
    value.srcProfile = json::optional<SRCProfile>(in, "srcProfile");
}

}  // namespace sorvan
