#pragma once

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <string_view>

namespace nadrel::knowledge {

/// Where a generation stands; validating and failed are vocabulary only (no
/// operation moves a generation into them).
enum class KnowledgeGenerationState { building, validating, complete, failed, active };

std::string_view rawValue(KnowledgeGenerationState state) noexcept;
bool parseRawValue(std::string_view text, KnowledgeGenerationState& out) noexcept;

/// One complete derivation of tags. Identified by `id`; deliberately without
/// equality, since two values with one identifier may show different states.
struct KnowledgeGeneration {
    Uuid id;
    std::int64_t taxonomyVersion = 0;
    KnowledgeGenerationState state = KnowledgeGenerationState::building;
};

void to_json(json::Json& out, const KnowledgeGeneration& generation);
/// Throws json::DecodingError on a missing key, a bad identifier or an unknown state.
void from_json(const json::Json& in, KnowledgeGeneration& generation);

}  // namespace nadrel::knowledge
