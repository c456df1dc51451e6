/*
 * Converts overrides to and from JSON and hashes them; rawValue is the one table of decision
 * texts, used both for writing and for parsing.
 */
#include "MusicKnowledgeCore/KnowledgeTagOverride.hpp"

#include "MusicKnowledgeCore/KnowledgeHashing.hpp"
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

std::string_view rawValue(KnowledgeOverride value) noexcept {
    switch (value) {
        case KnowledgeOverride::none: return "none";
        case KnowledgeOverride::include: return "include";
        case KnowledgeOverride::exclude: return "exclude";
    }
    // Reached only when the value is none of the three enumerators, for example after a cast from
    // an integer.
    return "none";
}

bool parseRawValue(std::string_view text, KnowledgeOverride& out) noexcept {
    // The match is exact, so "Include" is refused, and on false the caller's value stays as it
    // was.
    for (auto value : {KnowledgeOverride::none, KnowledgeOverride::include, KnowledgeOverride::exclude}) {
        if (rawValue(value) == text) {
            out = value;
            return true;
        }
    }
    return false;
}

void to_json(json::Json& out, const KnowledgeTagOverride& override) {
    out = json::Json::object();
    out["entity"] = override.entity;
    out["tag"] = override.tag;
    out["value"] = std::string(rawValue(override.value));
}

void from_json(const json::Json& in, KnowledgeTagOverride& override) {
    // Fields are replaced one at a time, so a throw on "value" leaves the entity and tag already
    // overwritten.
    override.entity = json::required<KnowledgeEntityRef>(in, "entity");
    override.tag = json::required<CanonicalTag>(in, "tag");
    override.value = requiredEnum<KnowledgeOverride>(in, "value");
}

}  // namespace nadrel::knowledge

std::size_t std::hash<nadrel::knowledge::KnowledgeTagOverride>::operator()(
    const nadrel::knowledge::KnowledgeTagOverride& override) const noexcept {
    // Covers the same three fields that the defaulted equality compares; a field hashed but not
    // compared would let equal overrides hash apart.
    std::size_t seed = 0;
    nadrel::knowledge::hashField(seed, override.entity);
    nadrel::knowledge::hashField(seed, override.tag);
    nadrel::knowledge::hashField(seed, override.value);
    return seed;
}
