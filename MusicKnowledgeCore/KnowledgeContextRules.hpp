#pragma once

#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"

#include <cstdint>
#include <vector>

namespace nadrel::knowledge {

// Listening-context labels derived from an entity's genre, style, scene and
// title facts, returned as new "context" facts. The labels are fixed texts,
// the same in every interface language.
namespace KnowledgeContextRules {

/// The rule set's version; it ends the source text of every context fact.
inline constexpr std::int64_t version = 1;

/// "sorvan.context-rule.v1".
std::string sourceName();

/// One entity's context facts (fresh random identifiers, weight 0.62), one per
/// label, labels in code-point order.
std::vector<SourceFact> contextFacts(const KnowledgeEntityRef& entity, const std::vector<SourceFact>& facts);

/// The context facts of every entity among `facts` (any entities, any order).
/// Entities appear in the order of their first fact.
std::vector<SourceFact> contextRuleFacts(const std::vector<SourceFact>& facts);

}  // namespace KnowledgeContextRules

}  // namespace nadrel::knowledge
