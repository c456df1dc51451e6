#pragma once

#include <array>
#include <string_view>

namespace nadrel::knowledge {

/// The thirteen tag types, in their case order; the raw text is the case name.
enum class KnowledgeTagType {
    genre,
    style,
    mood,
    scene,
    context,
    theme,
    editorial,
    era,
    geography,
    language,
    instrumentation,
    recording,
    other,
};

inline constexpr std::array<KnowledgeTagType, 13> kAllKnowledgeTagTypes = {
    KnowledgeTagType::genre,     KnowledgeTagType::style,           KnowledgeTagType::mood,
    KnowledgeTagType::scene,     KnowledgeTagType::context,         KnowledgeTagType::theme,
    KnowledgeTagType::editorial, KnowledgeTagType::era,             KnowledgeTagType::geography,
    KnowledgeTagType::language,  KnowledgeTagType::instrumentation, KnowledgeTagType::recording,
    KnowledgeTagType::other,
};

std::string_view rawValue(KnowledgeTagType type) noexcept;
/// False (and `out` unchanged) for any text that is not a raw value.
bool parseRawValue(std::string_view text, KnowledgeTagType& out) noexcept;

}  // namespace nadrel::knowledge
