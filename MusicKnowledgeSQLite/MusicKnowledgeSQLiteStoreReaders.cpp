/*
 * Reads the knowledge store back as facts, overrides, tag sets, matching entities and assignments.
 * Public methods take mutex_ and run their query inside translatingSqliteErrors; the Locked
 * variants expect the mutex to be held already, so several can be combined in one turn, as
 * entities does. Row loops pass columns through helpers that return an empty optional for a
 * malformed value, then skip and count such rows. Facts and overrides are stepped directly, so a
 * failure raises, while the tag, entity and assignment loops stop early and return what they have.
 */
#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>

namespace nadrel::knowledge {

using storesupport::prepare;
using storesupport::translatingSqliteErrors;

namespace {

// Rows this store never writes (unknown enumeration texts, unparsable
// identifiers, NULL where a text is always written) can only come from a
// damaged or foreign file: they are skipped, and counted in one line.
void reportSkippedRows(std::string_view table, std::size_t skipped) {
    if (skipped > 0)
        storesupport::log("state=skipped-rows table=" + std::string(table) + " count=" + std::to_string(skipped) +
                          " reason=malformed-row");
}

// Reads that only feed a display may end their list at a failing step, as the
// readers always have; the failure is logged so it does not pass unseen.
// Reads whose rows feed a write use Statement::step directly, which raises.
bool stepOrStop(sqlite::Statement& statement, std::string_view reader) {
    // Only SqliteError is absorbed; other exceptions pass through. The false returned after a
    // failure looks the same as the end of the rows, so the caller goes on with a shortened list
    // and only the log tells the difference.
    try {
        return statement.step();
    } catch (const sqlite::SqliteError& error) {
        storesupport::log("state=read-stopped reader=" + std::string(reader) + " reason=" + error.message());
        return false;
    }
}

// Empty both for NULL and for a text that parseRawValue does not accept, so callers need a single
// test to spot a malformed value.
template <typename Enum>
std::optional<Enum> enumColumn(const sqlite::Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    Enum value{};
    if (!parseRawValue(statement.text(column), value)) return std::nullopt;
    return value;
}

std::optional<Uuid> uuidColumn(const sqlite::Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    return Uuid::parse(statement.text(column));
}

std::optional<std::string> textColumn(const sqlite::Statement& statement, int column) {
    return statement.optionalText(column);
}

// A tag row read back: constructed from the stored key, name, type and
// version, so its identifier is recomputed.
std::optional<CanonicalTag> tagColumns(const sqlite::Statement& statement, int first) {
    // Reads four neighbouring columns in the order key, name, type, version: with first = 3 these
    // are columns 3 to 6. A query that uses this helper must select them in that order. One
    // missing or unreadable value rejects the whole tag.
    auto key = textColumn(statement, first);
    auto name = textColumn(statement, first + 1);
    const auto type = enumColumn<KnowledgeTagType>(statement, first + 2);
    if (!key || !name || !type || statement.isNull(first + 3)) return std::nullopt;
    return CanonicalTag(std::move(*key), std::move(*name), *type, statement.int64(first + 3));
}

}  // namespace

// Reads the single row that activate writes with singleton=1. Without that row, as before a first
// activation, the result is empty and each caller decides whether that is an error.
std::optional<std::string> MusicKnowledgeSQLiteStore::activeGenerationIDLocked() {
    auto statement = prepare(connection(), "SELECT generation_id FROM knowledge_active_generation WHERE singleton=1;");
    if (!statement.step()) return std::nullopt;
    return statement.optionalText(0);
}

std::optional<std::string> MusicKnowledgeSQLiteStore::activeGenerationID() {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] { return activeGenerationIDLocked(); });
}

// Having no active generation gives an empty result here, where entities and activeAssignments
// throw inactiveGeneration. Both lookups happen under one lock, so no other operation on this
// store can activate another generation between them.
std::optional<std::string> MusicKnowledgeSQLiteStore::activeInputDigest() {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&]() -> std::optional<std::string> {
        const auto active = activeGenerationIDLocked();
        if (!active) return std::nullopt;
        auto statement = prepare(connection(), "SELECT input_digest FROM knowledge_generation WHERE id=?;", *active);
        if (!statement.step()) return std::nullopt;
        return statement.optionalText(0);
    });
}

// materialize and rebuildFromActiveGeneration write new rows from this list, so the loop uses step
// directly: a failing read must raise, or a generation would be built from part of its facts. The
// query sets no order, so callers must not rely on one.
std::vector<SourceFact> MusicKnowledgeSQLiteStore::sourceFactsLocked(const Uuid& generationID) {
    auto statement =
        prepare(connection(),
                "SELECT id,entity_kind,entity_id,source,field,raw_value,weight FROM knowledge_source_fact WHERE "
                "generation_id=?;",
                generationID.toString());
    std::vector<SourceFact> facts;
    std::size_t skipped = 0;
    while (statement.step()) {
        const auto id = uuidColumn(statement, 0);
        const auto kind = enumColumn<KnowledgeEntityKind>(statement, 1);
        auto entityID = textColumn(statement, 2);
        auto source = textColumn(statement, 3);
        auto field = textColumn(statement, 4);
        auto value = textColumn(statement, 5);
        // The weight is not tested here: it is optional, and a fact without one is still a valid
        // fact.
        if (!id || !kind || !entityID || !source || !field || !value) {
            ++skipped;
            continue;
        }
        facts.push_back(SourceFact{*id, KnowledgeEntityRef{*kind, std::move(*entityID)}, std::move(*source),
                                   std::move(*field), std::move(*value), statement.optionalReal(6)});
    }
    reportSkippedRows("knowledge_source_fact", skipped);
    return facts;
}

std::vector<SourceFact> MusicKnowledgeSQLiteStore::sourceFacts(const Uuid& generationID) {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] { return sourceFactsLocked(generationID); });
}

// The inner join leaves out an override whose tag has no row in knowledge_canonical_tag; such a
// row never reaches the loop, so it is not counted as skipped. Pruning keeps the tags that
// overrides name for this reason: deleting one would hide the user's decision from materialize.
std::vector<KnowledgeTagOverride> MusicKnowledgeSQLiteStore::userOverridesLocked() {
    auto statement = prepare(connection(),
                             "SELECT o.entity_kind,o.entity_id,t.id,t.canonical_key,t.canonical_name,t.type,"
                             "t.taxonomy_version,o.decision FROM knowledge_user_override o JOIN knowledge_canonical_tag "
                             "t ON t.id=o.tag_id;");
    std::vector<KnowledgeTagOverride> overrides;
    std::size_t skipped = 0;
    while (statement.step()) {
        const auto kind = enumColumn<KnowledgeEntityKind>(statement, 0);
        auto entityID = textColumn(statement, 1);
        // The tag's columns start at 3, after the entity's two columns and t.id, and end at 6,
        // which puts the decision at 7. Changing the SELECT list means changing these numbers too.
        auto tag = tagColumns(statement, 3);
        const auto decision = enumColumn<KnowledgeOverride>(statement, 7);
        if (!kind || !entityID || !tag || !decision) {
            ++skipped;
            continue;
        }
        overrides.push_back(KnowledgeTagOverride{KnowledgeEntityRef{*kind, std::move(*entityID)}, std::move(*tag), *decision});
    }
    reportSkippedRows("knowledge_user_override", skipped);
    return overrides;
}

std::vector<KnowledgeTagOverride> MusicKnowledgeSQLiteStore::userOverrides() {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] { return userOverridesLocked(); });
}

std::map<KnowledgeEntityRef, std::set<Uuid>> MusicKnowledgeSQLiteStore::tagIDsByEntityLocked(
    const std::string& generationID) {
    auto statement = prepare(connection(),
                             "SELECT entity_kind,entity_id,tag_id FROM knowledge_entity_tag WHERE generation_id=?;",
                             generationID);
    std::map<KnowledgeEntityRef, std::set<Uuid>> tagsByEntity;
    std::size_t skipped = 0;
    // If this read stops early, an entity may be missing or have fewer tags than are stored, so
    // the map must not be used as the source of a write.
    while (stepOrStop(statement, "tagIDsByEntity")) {
        const auto kind = enumColumn<KnowledgeEntityKind>(statement, 0);
        auto entityID = textColumn(statement, 1);
        const auto tagID = uuidColumn(statement, 2);
        if (!kind || !entityID || !tagID) {
            ++skipped;
            continue;
        }
        // The entry is created with its first tag, so an entity in the map has at least one tag;
        // an entity without a readable tag is absent. The set merges repeated identifiers.
        tagsByEntity[KnowledgeEntityRef{*kind, std::move(*entityID)}].insert(*tagID);
    }
    reportSkippedRows("knowledge_entity_tag", skipped);
    return tagsByEntity;
}

std::map<KnowledgeEntityRef, std::set<Uuid>> MusicKnowledgeSQLiteStore::tagIDsByEntity(const std::string& generationID) {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] { return tagIDsByEntityLocked(generationID); });
}

// Only the active generation can be queried. Passing no generation means the active one; passing
// another is refused with inactiveGeneration, so a caller holding an outdated generation learns of
// it instead of getting newer results.
std::vector<KnowledgeEntityRef> MusicKnowledgeSQLiteStore::entities(
    const TagQuery& query, const std::optional<KnowledgeGeneration>& generation) {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] {
        const auto active = activeGenerationIDLocked();
        if (!active) throw MusicKnowledgeSQLiteError::inactiveGeneration();
        if (generation && generation->id.toString() != *active) throw MusicKnowledgeSQLiteError::inactiveGeneration();

        auto statement = prepare(connection(),
                                 "SELECT DISTINCT entity_kind,entity_id FROM knowledge_entity_tag WHERE generation_id=?;",
                                 *active);
        std::vector<KnowledgeEntityRef> candidates;
        std::size_t skipped = 0;
        while (stepOrStop(statement, "entities")) {
            const auto kind = enumColumn<KnowledgeEntityKind>(statement, 0);
            auto entityID = textColumn(statement, 1);
            if (!kind || !entityID) {
                ++skipped;
                continue;
            }
            candidates.push_back(KnowledgeEntityRef{*kind, std::move(*entityID)});
        }
        reportSkippedRows("knowledge_entity_tag", skipped);

        // The Locked variant is needed because mutex_ is already held in this turn. Holding it
        // across both queries also keeps the candidates and their tags from the same generation.
        const auto tagsByEntity = tagIDsByEntityLocked(*active);
        // A candidate needs only a readable kind and entity identifier, so one whose tag
        // identifiers are all malformed is missing from the map. It is matched against an empty
        // set rather than dropped, leaving the decision to the query.
        const std::set<Uuid> noTags;
        std::vector<KnowledgeEntityRef> kept;
        for (auto& entity : candidates) {
            const auto it = tagsByEntity.find(entity);
            if (query.matches(it == tagsByEntity.end() ? noTags : it->second)) kept.push_back(std::move(entity));
        }
        // The SELECT gives no order, so the result is sorted by the kind's raw text and then by
        // identifier, which makes it independent of how SQLite walks the table.
        std::sort(kept.begin(), kept.end(), [](const KnowledgeEntityRef& a, const KnowledgeEntityRef& b) {
            if (const int order = text::compareCodePoints(rawValue(a.kind), rawValue(b.kind)); order != 0) return order < 0;
            return text::compareCanonically(a.id, b.id) < 0;
        });
        return kept;
    });
}

// The joins return one row per piece of evidence, and the loop folds neighbouring rows with the
// same e.id into one assignment. A tag row with facts A and B followed by one without evidence
// gives three rows but two assignments, with evidence {A, B} and {}. The LEFT JOIN keeps the
// second one, and the ORDER BY keeps rows of one assignment together.
std::vector<KnowledgeTagAssignment> MusicKnowledgeSQLiteStore::activeAssignments() {
    MutexLock lock(mutex_);
    return translatingSqliteErrors([&] {
        const auto active = activeGenerationIDLocked();
        if (!active) throw MusicKnowledgeSQLiteError::inactiveGeneration();
        auto statement = prepare(connection(),
                                 "SELECT e.id,e.entity_kind,e.entity_id,t.canonical_key,t.canonical_name,t.type,"
                                 "t.taxonomy_version,v.source_fact_id\nFROM knowledge_entity_tag e\n"
                                 "JOIN knowledge_canonical_tag t ON t.id=e.tag_id\n"
                                 "LEFT JOIN knowledge_entity_tag_evidence v ON v.entity_tag_id=e.id\n"
                                 "WHERE e.generation_id=?\nORDER BY e.entity_kind,e.entity_id,t.id,v.source_fact_id;",
                                 *active);

        // One assignment being collected. An empty entity or tag marks it as malformed.
        struct Run {
            std::string rowID;
            std::optional<KnowledgeEntityRef> entity;
            std::optional<CanonicalTag> tag;
            std::vector<Uuid> evidence;
        };
        std::vector<KnowledgeTagAssignment> assignments;
        std::optional<Run> run;
        std::size_t skipped = 0;
        // Closes the current run, doing nothing before the first row. A malformed run counts as
        // one skipped row however many evidence rows it had.
        const auto flush = [&] {
            if (!run) return;
            if (run->entity && run->tag)
                assignments.emplace_back(std::move(*run->entity), std::move(*run->tag), std::move(run->evidence));
            else
                ++skipped;
            run.reset();
        };
        while (stepOrStop(statement, "activeAssignments")) {
            const std::string rowID = statement.isNull(0) ? std::string() : statement.text(0);
            if (!run || run->rowID != rowID) {
                flush();
                run.emplace();
                run->rowID = rowID;
                const auto kind = enumColumn<KnowledgeEntityKind>(statement, 1);
                auto entityID = textColumn(statement, 2);
                // A row with a NULL id leaves the entity empty, which makes flush skip the run.
                if (kind && entityID && !statement.isNull(0))
                    run->entity = KnowledgeEntityRef{*kind, std::move(*entityID)};
                run->tag = tagColumns(statement, 3);
            }
            // An evidence identifier that does not parse is left out.
            if (const auto factID = uuidColumn(statement, 7)) run->evidence.push_back(*factID);
        }
        // The last run has no following row to close it, so without this call the final assignment
        // would be lost. After an early stop it carries only the evidence read so far.
        flush();
        reportSkippedRows("knowledge_entity_tag", skipped);
        return assignments;
    });
}

}  // namespace nadrel::knowledge
