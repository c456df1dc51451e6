#pragma once

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <set>
#include <unordered_set>
#include <vector>

namespace nadrel::knowledge {

/// A filter over the tags of entities: all of `include`, none of `exclude`.
struct TagQuery {
    std::vector<Uuid> include;
    std::vector<Uuid> exclude;

    /// An empty query matches everything; naming one identifier in both lists
    /// matches nothing.
    bool matches(const std::set<Uuid>& tagIDs) const;
    bool matches(const std::unordered_set<Uuid>& tagIDs) const;

    bool operator==(const TagQuery&) const = default;
};

void to_json(json::Json& out, const TagQuery& query);
/// Both keys are required. Throws json::DecodingError.
void from_json(const json::Json& in, TagQuery& query);

}  // namespace nadrel::knowledge
