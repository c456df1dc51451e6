#pragma once

#include "MusicKnowledgeCore/CanonicalTag.hpp"
#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <vector>

namespace nadrel::knowledge {

/// One tag assigned to one entity in one generation, with the identifiers of
/// the source facts that support it.
struct KnowledgeTagAssignment {
    KnowledgeEntityRef entity;
    CanonicalTag tag;
    std::vector<Uuid> evidenceFactIDs;

    KnowledgeTagAssignment() = default;
    /// Sorts the evidence by the identifiers' upper-case text (which is their
    /// byte order); duplicates stay.
    KnowledgeTagAssignment(KnowledgeEntityRef entity, CanonicalTag tag, std::vector<Uuid> evidenceFactIDs);

    bool operator==(const KnowledgeTagAssignment&) const = default;
};

void to_json(json::Json& out, const KnowledgeTagAssignment& assignment);
/// Keeps the evidence in the decoded order. Throws json::DecodingError on a
/// missing key or a bad identifier.
void from_json(const json::Json& in, KnowledgeTagAssignment& assignment);

}  // namespace nadrel::knowledge

template <>
struct std::hash<nadrel::knowledge::KnowledgeTagAssignment> {
    std::size_t operator()(const nadrel::knowledge::KnowledgeTagAssignment& assignment) const noexcept;
};
