#pragma once

#include "MusicKnowledgeCore/KnowledgeTagAssignment.hpp"
#include "MusicKnowledgeCore/KnowledgeTagOverride.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"

#include <cstdint>
#include <vector>

namespace nadrel::knowledge {

/// Turns one generation's source facts and the user's decisions into tag
/// assignments. Pure: every mapped fact counts alike (no weights, caps or
/// thresholds), and the result does not depend on the order of the facts.
class KnowledgeMaterializer {
public:
    /// The version of these rules, recorded in the library's input fingerprint.
    static constexpr std::int64_t version = 2;

    explicit KnowledgeMaterializer(std::int64_t taxonomyVersion) noexcept : taxonomyVersion_(taxonomyVersion) {}

    std::int64_t taxonomyVersion() const noexcept { return taxonomyVersion_; }

    /// One assignment per entity and tag, evidence ascending without repeats,
    /// sorted by entity kind text, entity identifier (code points) and tag
    /// identifier. Overrides apply in list order, so the later one decides.
    std::vector<KnowledgeTagAssignment> materialize(const std::vector<SourceFact>& facts,
                                                    const std::vector<KnowledgeTagOverride>& overrides) const;

private:
    std::int64_t taxonomyVersion_;
};

}  // namespace nadrel::knowledge
