#pragma once

#include "MusicKnowledgeCore/KnowledgeTagType.hpp"
#include "Platform/Crypto/Uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nadrel::knowledge {

/// Name-based identifiers: the same key, type and taxonomy version always give
/// the same UUID, on every machine, so tags can be matched across generations
/// and files without a lookup table.
struct StableKnowledgeID {
    /// The text that is hashed: "sorvan.tag.v<version>:<type>:<lower-cased key>".
    static std::string nameText(std::string_view key, KnowledgeTagType type, std::int64_t taxonomyVersion);

    /// SHA-256 of the name text, first 16 bytes, marked as an RFC 4122
    /// version 5 identifier (the prefix text stands in for a namespace).
    static Uuid tagID(std::string_view key, KnowledgeTagType type, std::int64_t taxonomyVersion);
};

}  // namespace nadrel::knowledge
