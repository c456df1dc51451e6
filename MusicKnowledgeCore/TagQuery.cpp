/*
 * Tests tag sets against a query and converts queries to and from JSON; both matches overloads
 * share one template, so the rule cannot differ between set kinds.
 */
#include "MusicKnowledgeCore/TagQuery.hpp"

#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {
namespace {

template <typename Set>
bool matchesSet(const TagQuery& query, const Set& tagIDs) {
    // Stops at the first missing tag; an empty list skips its loop, and repeated identifiers do
    // not alter the answer.
    for (const auto& id : query.include)
        if (!tagIDs.contains(id)) return false;
    for (const auto& id : query.exclude)
        if (tagIDs.contains(id)) return false;
    return true;
}

}  // namespace

bool TagQuery::matches(const std::set<Uuid>& tagIDs) const { return matchesSet(*this, tagIDs); }
bool TagQuery::matches(const std::unordered_set<Uuid>& tagIDs) const { return matchesSet(*this, tagIDs); }

void to_json(json::Json& out, const TagQuery& query) {
    out = json::Json::object();
    out["include"] = encodeUuids(query.include);
    out["exclude"] = encodeUuids(query.exclude);
}

void from_json(const json::Json& in, TagQuery& query) {
    query.include = requiredUuids(in, "include");
    query.exclude = requiredUuids(in, "exclude");
}

}  // namespace nadrel::knowledge
