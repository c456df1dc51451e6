/*
 * Computes the tag assignments of all entities in three passes. Facts first fill a map from entity
 * to tags by identifier, with KnowledgeNormalization choosing each fact's type and names.
 * Overrides then edit that map, so they must come after every fact; otherwise a later fact could
 * bring an excluded tag back. Last, the map is flattened and sorted, because its own entity order
 * is unspecified.
 */
#include "MusicKnowledgeCore/KnowledgeMaterializer.hpp"

#include "MusicKnowledgeCore/KnowledgeNormalization.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace nadrel::knowledge {
namespace {

using TagsByID = std::map<Uuid, KnowledgeTagAssignment>;

// Needs `evidence` sorted and keeps it so. A fact whose value repeats a name, such as "Jazz,
// jazz", reaches the same tag twice but is recorded once.
void addEvidence(std::vector<Uuid>& evidence, const Uuid& factID) {
    const auto at = std::lower_bound(evidence.begin(), evidence.end(), factID);
    if (at == evidence.end() || *at != factID) evidence.insert(at, factID);
}

}  // namespace

std::vector<KnowledgeTagAssignment> KnowledgeMaterializer::materialize(
    const std::vector<SourceFact>& facts, const std::vector<KnowledgeTagOverride>& overrides) const {
    std::unordered_map<KnowledgeEntityRef, TagsByID> entities;

    for (const auto& fact : facts) {
        const KnowledgeTagType type = KnowledgeNormalization::tagType(fact.field);
        // Fields without a tag type, "title" among them, yield nothing here.
        if (type == KnowledgeTagType::other) continue;
        for (auto& name : KnowledgeNormalization::tagValues(fact, type)) {
            // The key must be computed before `name` is moved into the tag.
            std::string key = KnowledgeNormalization::canonicalKey(name);
            CanonicalTag tag(std::move(key), std::move(name), type, taxonomyVersion_);
            TagsByID& tags = entities[fact.entity];
            auto it = tags.find(tag.id);
            if (it == tags.end()) {
                // Copied out first, because `tag` is moved from in the same call that needs its
                // identifier.
                const Uuid id = tag.id;
                it = tags.emplace(id, KnowledgeTagAssignment(fact.entity, std::move(tag), {})).first;
            } else {
                // The tag value built for the last fact stands.
                it->second.tag = std::move(tag);
            }
            addEvidence(it->second.evidenceFactIDs, fact.id);
        }
    }

    for (const auto& override : overrides) {
        switch (override.value) {
            // Changes nothing, and does not undo an earlier override in the list.
            case KnowledgeOverride::none: break;
            case KnowledgeOverride::exclude:
                if (auto entity = entities.find(override.entity); entity != entities.end())
                    entity->second.erase(override.tag.id);
                break;
            case KnowledgeOverride::include: {
                // Creates the entity when no fact mentioned it, so a tag can be included without
                // any facts.
                TagsByID& tags = entities[override.entity];
                std::vector<Uuid> evidence;
                // Evidence already gathered is carried over while the tag is replaced by the
                // override's. Excluding and then including the same tag leaves it with empty
                // evidence, since the exclusion erased the entry.
                if (auto it = tags.find(override.tag.id); it != tags.end()) evidence = it->second.evidenceFactIDs;
                tags.insert_or_assign(override.tag.id,
                                      KnowledgeTagAssignment(override.entity, override.tag, std::move(evidence)));
                break;
            }
        }
    }

    std::vector<KnowledgeTagAssignment> result;
    for (auto& [entity, tags] : entities)
        for (auto& [id, assignment] : tags) result.push_back(std::move(assignment));
    // Kinds compare by text, so albums come before artists, unlike the enumeration's order. Tag
    // identifiers are unique within an entity, so no two elements tie and the result is fully
    // determined.
    std::sort(result.begin(), result.end(), [](const KnowledgeTagAssignment& a, const KnowledgeTagAssignment& b) {
        if (const int order = text::compareCodePoints(rawValue(a.entity.kind), rawValue(b.entity.kind)); order != 0)
            return order < 0;
        if (const int order = text::compareCodePoints(a.entity.id, b.entity.id); order != 0) return order < 0;
        return a.tag.id < b.tag.id;
    });
    return result;
}

}  // namespace nadrel::knowledge
