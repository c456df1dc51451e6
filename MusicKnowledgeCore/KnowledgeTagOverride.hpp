#pragma once

#include "MusicKnowledgeCore/CanonicalTag.hpp"
#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <string_view>

namespace nadrel::knowledge {

/// A user's decision about one tag on one entity; raw text is the case name.
enum class KnowledgeOverride { none, include, exclude };

std::string_view rawValue(KnowledgeOverride value) noexcept;
bool parseRawValue(std::string_view text, KnowledgeOverride& out) noexcept;

/// One stored decision.
struct KnowledgeTagOverride {
    KnowledgeEntityRef entity;
    CanonicalTag tag;
    KnowledgeOverride value = KnowledgeOverride::none;

    bool operator==(const KnowledgeTagOverride&) const = default;
};

void to_json(json::Json& out, const KnowledgeTagOverride& override);
/// Throws json::DecodingError on a missing key or an unknown decision.
void from_json(const json::Json& in, KnowledgeTagOverride& override);

}  // namespace nadrel::knowledge

template <>
struct std::hash<nadrel::knowledge::KnowledgeTagOverride> {
    std::size_t operator()(const nadrel::knowledge::KnowledgeTagOverride& override) const noexcept;
};
