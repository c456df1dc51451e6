/*
 * Translates a generation and its state to and from their stored text. Writing goes through
 * rawValue and reading through requiredEnum and parseRawValue, so the spellings exist in one
 * place, the switch. No transition is checked here; a decoded generation takes whatever known
 * state its JSON names.
 */
#include "MusicKnowledgeCore/KnowledgeGeneration.hpp"

#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

std::string_view rawValue(KnowledgeGenerationState state) noexcept {
    switch (state) {
        case KnowledgeGenerationState::building: return "building";
        case KnowledgeGenerationState::validating: return "validating";
        case KnowledgeGenerationState::complete: return "complete";
        case KnowledgeGenerationState::failed: return "failed";
        case KnowledgeGenerationState::active: return "active";
    }
    // Only for values outside the enumeration; such a value is written as a failed generation.
    return "failed";
}

bool parseRawValue(std::string_view text, KnowledgeGenerationState& out) noexcept {
    // Compares against rawValue instead of repeating the texts. A state left out of this list
    // could be saved but not loaded again.
    for (auto state : {KnowledgeGenerationState::building, KnowledgeGenerationState::validating,
                       KnowledgeGenerationState::complete, KnowledgeGenerationState::failed,
                       KnowledgeGenerationState::active}) {
        if (rawValue(state) == text) {
            out = state;
            return true;
        }
    }
    return false;
}

void to_json(json::Json& out, const KnowledgeGeneration& generation) {
    out = json::Json::object();
    out["id"] = generation.id.toString();
    out["taxonomyVersion"] = generation.taxonomyVersion;
    out["state"] = std::string(rawValue(generation.state));
}

void from_json(const json::Json& in, KnowledgeGeneration& generation) {
    // Fields are assigned one by one, so when a later one throws, the earlier ones have already
    // been overwritten.
    generation.id = requiredUuid(in, "id");
    generation.taxonomyVersion = json::required<std::int64_t>(in, "taxonomyVersion");
    generation.state = requiredEnum<KnowledgeGenerationState>(in, "state");
}

}  // namespace nadrel::knowledge
