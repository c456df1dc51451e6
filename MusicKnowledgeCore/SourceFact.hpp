#pragma once

#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <optional>
#include <string>

namespace nadrel::knowledge {

/// One raw metadata value about one entity, as a producer found it.
struct SourceFact {
    Uuid id;
    KnowledgeEntityRef entity;
    std::string source;
    std::string field;
    std::string rawValue;
    /// The producer's weight; absent when it gives none (which differs from 0).
    std::optional<double> weight;

    bool operator==(const SourceFact&) const = default;
};

/// The key "weight" is left out when absent.
void to_json(json::Json& out, const SourceFact& fact);
/// Throws json::DecodingError on a missing key, a bad identifier or an unknown kind.
void from_json(const json::Json& in, SourceFact& fact);

}  // namespace nadrel::knowledge

template <>
struct std::hash<nadrel::knowledge::SourceFact> {
    /// Absent and present weights hash apart; -0.0 hashes like 0.0, as they
    /// compare equal.
    std::size_t operator()(const nadrel::knowledge::SourceFact& fact) const noexcept;
};
