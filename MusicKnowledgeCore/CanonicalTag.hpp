#pragma once

#include "MusicKnowledgeCore/KnowledgeTagType.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <string>

namespace nadrel::knowledge {

/// One tag of the vocabulary. A constructed tag's `id` is always the stable
/// identifier of its key, type and taxonomy version; a decoded one keeps the
/// identifier it was decoded with.
struct CanonicalTag {
    Uuid id;
    std::string canonicalKey;
    std::string canonicalName;
    KnowledgeTagType type = KnowledgeTagType::other;
    std::int64_t taxonomyVersion = 0;

    CanonicalTag() = default;
    /// Stores key and name exactly as given and derives `id` from them.
    CanonicalTag(std::string canonicalKey, std::string canonicalName, KnowledgeTagType type, std::int64_t taxonomyVersion);

    bool operator==(const CanonicalTag&) const = default;
};

void to_json(json::Json& out, const CanonicalTag& tag);
/// Throws json::DecodingError on a missing key, a bad identifier or an unknown type.
void from_json(const json::Json& in, CanonicalTag& tag);

}  // namespace nadrel::knowledge

template <>
struct std::hash<nadrel::knowledge::CanonicalTag> {
    std::size_t operator()(const nadrel::knowledge::CanonicalTag& tag) const noexcept;
};
