#pragma once

#include <cstdint>
#include <string_view>

namespace nadrel::knowledge {

/// Constants of the knowledge file's layout.
struct MusicKnowledgeSQLite {
    /// The schema version construction records.
    static constexpr std::int64_t schemaVersion = 2;
    /// The seven knowledge tables (the version table aside).
    static constexpr std::string_view tableNames =
        "knowledge_generation, knowledge_active_generation, knowledge_source_fact, knowledge_canonical_tag, "
        "knowledge_entity_tag, knowledge_entity_tag_evidence, knowledge_user_override";
};

}  // namespace nadrel::knowledge
