/*
 * Ties an entity to a tag and the facts that support it, with JSON and hash forms built from those
 * of its parts. The constructor puts the evidence in ascending order, which the materializer
 * relies on when it later inserts into the list by binary search.
 */
#include "MusicKnowledgeCore/KnowledgeTagAssignment.hpp"

#include "MusicKnowledgeCore/KnowledgeHashing.hpp"
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

#include <algorithm>

namespace nadrel::knowledge {

// Sorts but does not remove repeats; a caller that needs each fact once must see to that, as the
// materializer does when adding evidence.
KnowledgeTagAssignment::KnowledgeTagAssignment(KnowledgeEntityRef entityRef, CanonicalTag assignedTag,
                                               std::vector<Uuid> evidence)
    : entity(std::move(entityRef)), tag(std::move(assignedTag)), evidenceFactIDs(std::move(evidence)) {
    // Byte order of the identifiers is the order of their upper-case hex text.
    std::sort(evidenceFactIDs.begin(), evidenceFactIDs.end());
}

void to_json(json::Json& out, const KnowledgeTagAssignment& assignment) {
    out = json::Json::object();
    out["entity"] = assignment.entity;
    out["tag"] = assignment.tag;
    out["evidenceFactIDs"] = encodeUuids(assignment.evidenceFactIDs);
}

void from_json(const json::Json& in, KnowledgeTagAssignment& assignment) {
    assignment.entity = json::required<KnowledgeEntityRef>(in, "entity");
    assignment.tag = json::required<CanonicalTag>(in, "tag");
    // Filled directly, without the constructor, so the identifiers stay in the order the JSON
    // gives them.
    assignment.evidenceFactIDs = requiredUuids(in, "evidenceFactIDs");
}

}  // namespace nadrel::knowledge

std::size_t std::hash<nadrel::knowledge::KnowledgeTagAssignment>::operator()(
    const nadrel::knowledge::KnowledgeTagAssignment& assignment) const noexcept {
    std::size_t seed = 0;
    nadrel::knowledge::hashField(seed, assignment.entity);
    nadrel::knowledge::hashField(seed, assignment.tag);
    // Mixing depends on order, so the constructor's sort is what lets the same evidence, handed
    // over in different orders, hash alike.
    for (const auto& id : assignment.evidenceFactIDs) nadrel::knowledge::hashField(seed, id);
    return seed;
}
