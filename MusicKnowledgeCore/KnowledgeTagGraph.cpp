/*
 * Ranks the tags that occur together with a query's tags. The constructor builds the identifier
 * index; relatedTags reads it for names and results and changes neither member.
 */
#include "MusicKnowledgeCore/KnowledgeTagGraph.hpp"

#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>

namespace nadrel::knowledge {

KnowledgeTagGraph::KnowledgeTagGraph(std::map<KnowledgeEntityRef, std::set<Uuid>> tagsByEntity,
                                     const std::vector<CanonicalTag>& tags)
    : tagsByEntity_(std::move(tagsByEntity)) {
    for (const auto& tag : tags) tags_.try_emplace(tag.id, tag);
}

std::vector<CanonicalTag> KnowledgeTagGraph::relatedTags(const TagQuery& query, std::size_t limit) const {
    std::map<Uuid, std::size_t> counts;
    for (const auto& [entity, tagIDs] : tagsByEntity_) {
        if (!query.matches(tagIDs)) continue;
        for (const auto& id : tagIDs) ++counts[id];
    }
    // Every matched entity carries all include tags, so left in they would hold the highest count
    // and fill the top places.
    for (const auto& id : query.include) counts.erase(id);

    struct Candidate {
        Uuid id;
        std::size_t count;
        // Points into tags_, which stays unchanged while the candidates live, so no name is copied
        // for sorting.
        std::string_view name;
    };
    std::vector<Candidate> ranked;
    ranked.reserve(counts.size());
    for (const auto& [id, count] : counts) {
        const auto tag = tags_.find(id);
        ranked.push_back({id, count, tag == tags_.end() ? std::string_view() : std::string_view(tag->second.canonicalName)});
    }
    // Ties in count and name fall back to the identifier, so the order is
    // reproducible.
    std::sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
        if (a.count != b.count) return a.count > b.count;
        if (const int order = text::compareCodePoints(a.name, b.name); order != 0) return order < 0;
        return a.id < b.id;
    });
    // The cut comes before unknown identifiers are dropped: with limit 2 and a ranking of unknown
    // 5, A 3, B 2, only A is returned.
    if (ranked.size() > limit) ranked.resize(limit);

    std::vector<CanonicalTag> result;
    for (const auto& candidate : ranked)
        if (const auto tag = tags_.find(candidate.id); tag != tags_.end()) result.push_back(tag->second);
    return result;
}

}  // namespace nadrel::knowledge
