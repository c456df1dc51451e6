/*
 * Builds a vocabulary tag together with its derived identifier, and carries it to and from JSON
 * and into hashed containers. KnowledgeMaterializer builds its tags through the constructor here,
 * while stored tags come back through from_json, which fills a default tag field by field.
 */
#include "MusicKnowledgeCore/CanonicalTag.hpp"

#include "MusicKnowledgeCore/KnowledgeHashing.hpp"
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"
#include "MusicKnowledgeCore/StableKnowledgeID.hpp"

namespace nadrel::knowledge {

// `id` is declared first in the struct, so it is initialised while `key` still holds its text.
// Moving `canonicalKey` above it in the struct would hash a moved-from string.
CanonicalTag::CanonicalTag(std::string key, std::string name, KnowledgeTagType tagType, std::int64_t version)
    : id(StableKnowledgeID::tagID(key, tagType, version)),
      canonicalKey(std::move(key)),
      canonicalName(std::move(name)),
      type(tagType),
      taxonomyVersion(version) {}

void to_json(json::Json& out, const CanonicalTag& tag) {
    out = json::Json::object();
    out["id"] = tag.id.toString();
    out["canonicalKey"] = tag.canonicalKey;
    out["canonicalName"] = tag.canonicalName;
    out["type"] = std::string(rawValue(tag.type));
    out["taxonomyVersion"] = tag.taxonomyVersion;
}

void from_json(const json::Json& in, CanonicalTag& tag) {
    tag.id = requiredUuid(in, "id");
    tag.canonicalKey = json::required<std::string>(in, "canonicalKey");
    tag.canonicalName = json::required<std::string>(in, "canonicalName");
    tag.type = requiredEnum<KnowledgeTagType>(in, "type");
    tag.taxonomyVersion = json::required<std::int64_t>(in, "taxonomyVersion");
}

}  // namespace nadrel::knowledge

std::size_t std::hash<nadrel::knowledge::CanonicalTag>::operator()(
    const nadrel::knowledge::CanonicalTag& tag) const noexcept {
    // Covers the same five fields as the defaulted equality, so equal tags hash alike.
    std::size_t seed = 0;
    nadrel::knowledge::hashField(seed, tag.id);
    nadrel::knowledge::hashField(seed, tag.canonicalKey);
    nadrel::knowledge::hashField(seed, tag.canonicalName);
    nadrel::knowledge::hashField(seed, tag.type);
    nadrel::knowledge::hashField(seed, tag.taxonomyVersion);
    return seed;
}
