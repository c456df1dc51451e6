/*
 * Converts source facts to and from JSON and hashes them, keeping an absent weight distinct from a
 * weight of 0 throughout.
 */
#include "MusicKnowledgeCore/SourceFact.hpp"

#include "MusicKnowledgeCore/KnowledgeHashing.hpp"
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

void to_json(json::Json& out, const SourceFact& fact) {
    out = json::Json::object();
    out["id"] = fact.id.toString();
    out["entity"] = fact.entity;
    out["source"] = fact.source;
    out["field"] = fact.field;
    out["rawValue"] = fact.rawValue;
    json::putOptional(out, "weight", fact.weight);
}

void from_json(const json::Json& in, SourceFact& fact) {
    // Decoding writes straight into the caller's fact, so a throw on a later key leaves the
    // earlier fields already replaced.
    fact.id = requiredUuid(in, "id");
    fact.entity = json::required<KnowledgeEntityRef>(in, "entity");
    fact.source = json::required<std::string>(in, "source");
    fact.field = json::required<std::string>(in, "field");
    fact.rawValue = json::required<std::string>(in, "rawValue");
    fact.weight = json::optional<double>(in, "weight");
}

}  // namespace nadrel::knowledge

std::size_t std::hash<nadrel::knowledge::SourceFact>::operator()(
    const nadrel::knowledge::SourceFact& fact) const noexcept {
    using nadrel::knowledge::hashCombine;
    using nadrel::knowledge::hashField;
    // Each field goes into one running seed in a fixed order, covering all that equality compares.
    std::size_t seed = 0;
    hashField(seed, fact.id);
    hashField(seed, fact.entity);
    hashField(seed, fact.source);
    hashField(seed, fact.field);
    hashField(seed, fact.rawValue);
    // The presence flag goes in first: a weight of 0 adds true and then 0.0, while an absent
    // weight adds only false.
    hashField(seed, fact.weight.has_value());
    if (fact.weight) {
        // -0.0 == 0.0, so both must hash alike.
        const double weight = *fact.weight == 0.0 ? 0.0 : *fact.weight;
        hashField(seed, weight);
    }
    return seed;
}
