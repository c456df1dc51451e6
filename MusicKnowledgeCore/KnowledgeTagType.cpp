/*
 * Maps tag types to their texts and back, with rawValue as the only table and parseRawValue
 * searching it.
 */
#include "MusicKnowledgeCore/KnowledgeTagType.hpp"

namespace nadrel::knowledge {

std::string_view rawValue(KnowledgeTagType type) noexcept {
    // These texts are also hashed into the stable tag identifiers, so changing one changes the
    // identifiers of that type's tags.
    switch (type) {
        case KnowledgeTagType::genre: return "genre";
        case KnowledgeTagType::style: return "style";
        case KnowledgeTagType::mood: return "mood";
        case KnowledgeTagType::scene: return "scene";
        case KnowledgeTagType::context: return "context";
        case KnowledgeTagType::theme: return "theme";
        case KnowledgeTagType::editorial: return "editorial";
        case KnowledgeTagType::era: return "era";
        case KnowledgeTagType::geography: return "geography";
        case KnowledgeTagType::language: return "language";
        case KnowledgeTagType::instrumentation: return "instrumentation";
        case KnowledgeTagType::recording: return "recording";
        case KnowledgeTagType::other: return "other";
    }
    return "other";
}

bool parseRawValue(std::string_view text, KnowledgeTagType& out) noexcept {
    // A new type must also join kAllKnowledgeTagTypes, or its text could be written but not parsed
    // back.
    for (auto type : kAllKnowledgeTagTypes) {
        if (rawValue(type) == text) {
            out = type;
            return true;
        }
    }
    return false;
}

}  // namespace nadrel::knowledge
