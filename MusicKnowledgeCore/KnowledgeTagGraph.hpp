#pragma once

#include "MusicKnowledgeCore/CanonicalTag.hpp"
#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "MusicKnowledgeCore/TagQuery.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace nadrel::knowledge {

/// An in-memory index of which entity carries which tags, for finding the
/// tags that co-occur with a query.
class KnowledgeTagGraph {
public:
    /// Keeps the map unchanged and the tags by identifier; of two tags with
    /// one identifier the first is kept.
    KnowledgeTagGraph(std::map<KnowledgeEntityRef, std::set<Uuid>> tagsByEntity, const std::vector<CanonicalTag>& tags);

    const std::map<KnowledgeEntityRef, std::set<Uuid>>& tagsByEntity() const noexcept { return tagsByEntity_; }
    const std::unordered_map<Uuid, CanonicalTag>& tags() const noexcept { return tags_; }

    /// The tags carried by the entities the query matches, most frequent
    /// first, then by name (code points), without the query's own include
    /// tags; at most `limit`. Identifiers without a known tag take a place
    /// in the ranking but are not returned.
    std::vector<CanonicalTag> relatedTags(const TagQuery& query, std::size_t limit) const;

private:
    std::map<KnowledgeEntityRef, std::set<Uuid>> tagsByEntity_;
    std::unordered_map<Uuid, CanonicalTag> tags_;
};

}  // namespace nadrel::knowledge
