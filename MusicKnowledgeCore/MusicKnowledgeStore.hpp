#pragma once

#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "MusicKnowledgeCore/KnowledgeGeneration.hpp"
#include "MusicKnowledgeCore/KnowledgeTagAssignment.hpp"
#include "MusicKnowledgeCore/KnowledgeTagOverride.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"
#include "MusicKnowledgeCore/TagQuery.hpp"
#include "Platform/Crypto/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::knowledge {

/// What a tag-knowledge store offers its callers. Every operation may block
/// while the store serves another caller, is safe to call from any thread,
/// and throws the store's own error type on failure.
class MusicKnowledgeStore {
public:
    virtual ~MusicKnowledgeStore() = default;

    /// A new generation in state building.
    virtual KnowledgeGeneration beginGeneration(std::int64_t taxonomyVersion) = 0;
    virtual void upsertSourceFacts(const std::vector<SourceFact>& facts, const Uuid& generationID) = 0;
    virtual void addExternalEvidence(const Uuid& entityTagID, const std::vector<Uuid>& sourceFactIDs,
                                     const Uuid& generationID) = 0;
    virtual void setUserOverride(KnowledgeOverride decision, const KnowledgeEntityRef& entity, const Uuid& tagID) = 0;
    virtual void materialize(const KnowledgeGeneration& generation) = 0;
    virtual bool validateGeneration(const Uuid& generationID) = 0;
    virtual void activate(const Uuid& generationID) = 0;
    virtual std::vector<KnowledgeEntityRef> entities(const TagQuery& query,
                                                     const std::optional<KnowledgeGeneration>& generation) = 0;
    virtual std::vector<KnowledgeTagAssignment> activeAssignments() = 0;
    virtual std::optional<std::string> activeInputDigest() = 0;
    virtual void setActiveInputDigest(const std::string& digest) = 0;

protected:
    MusicKnowledgeStore() = default;
    MusicKnowledgeStore(const MusicKnowledgeStore&) = default;
    MusicKnowledgeStore& operator=(const MusicKnowledgeStore&) = default;
};

}  // namespace nadrel::knowledge
