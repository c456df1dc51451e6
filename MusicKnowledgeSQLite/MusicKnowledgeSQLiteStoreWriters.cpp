#include "MusicKnowledgeCore/KnowledgeMaterializer.hpp"
#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>

namespace nadrel::knowledge {

using storesupport::nowSeconds;
using storesupport::prepare;

namespace {

// The bulk writers write rows whose every reference they have just made sure
// of in the same turn of the store: the generation (its state was just read),
// the tags (inserted right before the rows naming them) and the facts (read
// back from that generation). SQLite would still look each parent up once per
// row, which costs more than the writes themselves; the check is switched off
// around those transactions only, and back on whatever happens. The pragma
// has no effect inside a transaction, so it brackets the whole of one.
class ForeignKeysSuspended {
public:
    explicit ForeignKeysSuspended(sqlite::Connection& db) : db_(db) { db_.execute("PRAGMA foreign_keys=OFF;"); }
    ~ForeignKeysSuspended() {
        try {
            db_.execute("PRAGMA foreign_keys=ON;");
        } catch (...) {
            storesupport::log("state=foreign-keys-not-restored");
        }
    }
    ForeignKeysSuspended(const ForeignKeysSuspended&) = delete;
    ForeignKeysSuspended& operator=(const ForeignKeysSuspended&) = delete;

private:
    sqlite::Connection& db_;
};

// A generation is written in three transactions (facts, tags, activation
// with pruning) that touch largely the same index pages. Copying the log
// into the file after each of them would write those pages, and wait for the
// disk, three times; held back here, the activation's commit copies them
// once. Other writers keep SQLite's automatic checkpoint.
class CheckpointDeferred {
public:
    explicit CheckpointDeferred(sqlite::Connection& db) : db_(db) { db_.execute("PRAGMA wal_autocheckpoint=0;"); }
    ~CheckpointDeferred() {
        try {
            db_.execute("PRAGMA wal_autocheckpoint=1000;");
        } catch (...) {
            storesupport::log("state=checkpoint-not-restored");
        }
    }
    CheckpointDeferred(const CheckpointDeferred&) = delete;
    CheckpointDeferred& operator=(const CheckpointDeferred&) = delete;

private:
    sqlite::Connection& db_;
};

}  // namespace

void MusicKnowledgeSQLiteStore::requireGenerationState(const Uuid& generationID, KnowledgeGenerationState expected) {
    auto statement = prepare(connection(), "SELECT state FROM knowledge_generation WHERE id=?;", generationID.toString());
    if (!statement.step() || statement.isNull(0) || statement.text(0) != rawValue(expected))
        throw MusicKnowledgeSQLiteError::invalidGeneration();
}

KnowledgeGeneration MusicKnowledgeSQLiteStore::beginGeneration(std::int64_t taxonomyVersion) {
    MutexLock lock(mutex_);
    try {
        const KnowledgeGeneration generation{Uuid::random(), taxonomyVersion, KnowledgeGenerationState::building};
        prepare(connection(), "INSERT INTO knowledge_generation(id,taxonomy_version,state,started_at) VALUES(?,?,?,?);",
                generation.id.toString(), generation.taxonomyVersion, rawValue(generation.state), nowSeconds())
            .run();
        return generation;
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::upsertSourceFacts(const std::vector<SourceFact>& facts, const Uuid& generationID) {
    MutexLock lock(mutex_);
    try {
        requireGenerationState(generationID, KnowledgeGenerationState::building);
        if (facts.empty()) return;
        const double fetchedAt = nowSeconds();
        const std::string generation = generationID.toString();
        auto& db = connection();
        const ForeignKeysSuspended unchecked(db);
        const CheckpointDeferred deferred(db);
        db.transaction([&] {
            auto statement = db.prepare(
                "INSERT INTO knowledge_source_fact(id,generation_id,entity_kind,entity_id,source,field,raw_value,weight,"
                "fetched_at)\nVALUES(?,?,?,?,?,?,?,?,?)\nON CONFLICT(id) DO UPDATE SET\n"
                "    generation_id=excluded.generation_id,\n    entity_kind=excluded.entity_kind,\n"
                "    entity_id=excluded.entity_id,\n    source=excluded.source,\n    field=excluded.field,\n"
                "    raw_value=excluded.raw_value,\n    weight=excluded.weight,\n    fetched_at=excluded.fetched_at;");
            for (const auto& fact : facts)
                statement.runBorrowing(fact.id.toString(), generation, rawValue(fact.entity.kind), fact.entity.id,
                                       fact.source, fact.field, fact.rawValue, fact.weight, fetchedAt);
        });
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::addExternalEvidence(const Uuid& entityTagID, const std::vector<Uuid>& sourceFactIDs,
                                                    const Uuid& generationID) {
    MutexLock lock(mutex_);
    try {
        requireGenerationState(generationID, KnowledgeGenerationState::building);
        for (const auto& factID : sourceFactIDs) {
            prepare(connection(),
                    "INSERT OR IGNORE INTO knowledge_entity_tag_evidence(entity_tag_id,source_fact_id,contribution,"
                    "reason) VALUES(?,?,?,?);",
                    entityTagID.toString(), factID.toString(), 1.0, "external evidence")
                .run();
        }
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::setUserOverride(KnowledgeOverride decision, const KnowledgeEntityRef& entity,
                                                const Uuid& tagID) {
    MutexLock lock(mutex_);
    try {
        prepare(connection(),
                "INSERT INTO knowledge_user_override(entity_kind,entity_id,tag_id,decision,updated_at) "
                "VALUES(?,?,?,?,?) ON CONFLICT(entity_kind,entity_id,tag_id) DO UPDATE SET "
                "decision=excluded.decision,updated_at=excluded.updated_at;",
                rawValue(entity.kind), entity.id, tagID.toString(), rawValue(decision), nowSeconds())
            .run();
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::materialize(const KnowledgeGeneration& generation) {
    MutexLock lock(mutex_);
    try {
        requireGenerationState(generation.id, KnowledgeGenerationState::building);
        // Both reads raise on any SQLite failure, so a generation is never
        // completed from part of its facts or decisions.
        const auto facts = sourceFactsLocked(generation.id);
        const auto overrides = userOverridesLocked();
        const auto assignments = KnowledgeMaterializer(generation.taxonomyVersion).materialize(facts, overrides);

        const std::string generationText = generation.id.toString();
        auto& db = connection();
        const ForeignKeysSuspended unchecked(db);
        const CheckpointDeferred deferred(db);
        db.transaction([&] {
            prepare(db,
                    "DELETE FROM knowledge_entity_tag_evidence WHERE entity_tag_id IN (SELECT id FROM "
                    "knowledge_entity_tag WHERE generation_id=?);",
                    generationText)
                .run();
            prepare(db, "DELETE FROM knowledge_entity_tag WHERE generation_id=?;", generationText).run();

            auto tagStatement = db.prepare(
                "INSERT OR IGNORE INTO knowledge_canonical_tag(id,canonical_key,canonical_name,type,taxonomy_version,"
                "aliases_json) VALUES(?,?,?,?,?,X'');");
            auto entityTagStatement = db.prepare(
                "INSERT INTO knowledge_entity_tag(id,generation_id,entity_kind,entity_id,tag_id,confidence) "
                "VALUES(?,?,?,?,?,?);");
            auto evidenceStatement = db.prepare(
                "INSERT OR IGNORE INTO knowledge_entity_tag_evidence(entity_tag_id,source_fact_id,contribution,reason) "
                "VALUES(?,?,?,?);");
            // A few dozen tags name tens of thousands of assignments; once a
            // tag's row is written in this transaction, writing it again is
            // ignored by the statement itself, so it is written once.
            std::unordered_set<std::string> writtenTags;
            std::vector<std::pair<std::string, std::size_t>> rows;
            rows.reserve(assignments.size());
            for (std::size_t index = 0; index < assignments.size(); ++index) {
                const auto& assignment = assignments[index];
                rows.emplace_back(
                    storesupport::entityTagRowID(generation.id, assignment.entity, assignment.tag.id).toString(), index);
                const std::string& rowID = rows.back().first;
                const std::string tagID = assignment.tag.id.toString();
                if (writtenTags.insert(tagID).second)
                    tagStatement.runBorrowing(tagID, assignment.tag.canonicalKey, assignment.tag.canonicalName,
                                              rawValue(assignment.tag.type), assignment.tag.taxonomyVersion);
                entityTagStatement.runBorrowing(rowID, generationText, rawValue(assignment.entity.kind),
                                                assignment.entity.id, tagID, 1.0);
            }
            // Evidence is keyed by the entity-tag row identifier, a hash: in
            // the materialiser's order every row would land on a random page
            // of its index, leaving each page part empty. Written in
            // identifier order the index fills page by page, so it is smaller
            // to write, to prune and to read. The tag rows keep the
            // materialiser's (entity) order, which the readers walk.
            std::sort(rows.begin(), rows.end());
            for (const auto& [rowID, index] : rows)
                for (const auto& factID : assignments[index].evidenceFactIDs)
                    evidenceStatement.runBorrowing(rowID, factID.toString(), 1.0, "materialized source fact");
            prepare(db, "UPDATE knowledge_generation SET state='complete',completed_at=? WHERE id=?;", nowSeconds(),
                    generationText)
                .run();
        });
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

bool MusicKnowledgeSQLiteStore::validateGeneration(const Uuid& generationID) {
    MutexLock lock(mutex_);
    try {
        requireGenerationState(generationID, KnowledgeGenerationState::complete);
        auto statement = prepare(connection(), "SELECT COUNT(*) FROM knowledge_entity_tag WHERE generation_id=?;",
                                 generationID.toString());
        if (!statement.step()) return true;
        // An empty complete generation is valid: the library may have no
        // taggable metadata at all.
        return statement.int64(0) >= 0;
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::activate(const Uuid& generationID) {
    MutexLock lock(mutex_);
    try {
        requireGenerationState(generationID, KnowledgeGenerationState::complete);
        const std::string generation = generationID.toString();
        auto& db = connection();
        const auto activateRows = [&] {
            prepare(db, "UPDATE knowledge_generation SET state='complete' WHERE state='active';").run();
            prepare(db, "UPDATE knowledge_generation SET state='active' WHERE id=?;", generation).run();
            prepare(db,
                    "INSERT INTO knowledge_active_generation(singleton,generation_id) VALUES(1,?) ON "
                    "CONFLICT(singleton) DO UPDATE SET generation_id=excluded.generation_id;",
                    generation)
                .run();
        };
        // The activation and the pruning it causes are one transaction: the
        // pages both touch are written once, and nobody ever sees the new
        // generation beside the ones it replaces. A pruning step that fails
        // only undoes its own savepoint, as its own transaction would. The
        // activation names a generation whose row was just read, and each
        // pruned generation loses its evidence first, then its rows, then
        // itself, never the active one: no reference is left dangling, so
        // the per-row checks are suspended here too.
        try {
            const ForeignKeysSuspended unchecked(db);
            db.transaction([&] {
                activateRows();
                pruneGenerationsLocked(true);
            });
            return;
        } catch (const sqlite::SqliteError&) {
            // Nothing of the combined transaction stayed; the steps below
            // are the activation and pruning on their own.
        }
        db.transaction(activateRows);
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
    // In the same turn, so nobody sees the new generation before pruning.
    pruneGenerationsLocked();
}

void MusicKnowledgeSQLiteStore::setActiveInputDigest(const std::string& digest) {
    MutexLock lock(mutex_);
    try {
        const auto active = activeGenerationIDLocked();
        if (!active) throw MusicKnowledgeSQLiteError::inactiveGeneration();
        prepare(connection(), "UPDATE knowledge_generation SET input_digest=? WHERE id=?;", digest, *active).run();
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

std::int64_t MusicKnowledgeSQLiteStore::pruneGenerations() noexcept {
    MutexLock lock(mutex_);
    return pruneGenerationsLocked();
}

std::int64_t MusicKnowledgeSQLiteStore::pruneGenerationsLocked(bool insideTransaction) noexcept {
    if (!db_) return 0;
    sqlite::Connection& db = *db_;
    std::optional<std::string> active;
    try {
        active = activeGenerationIDLocked();
    } catch (...) {
        active.reset();
    }
    std::unordered_set<std::string> kept;
    if (active) kept.insert(*active);
    try {
        // Only a generation begun after the active one may still be under
        // way. The one active before it is read by nobody, and keeping it
        // would keep a large library's facts for good once the library
        // shrinks: its digest then never changes again.
        auto newest = prepare(db,
                              "SELECT id FROM knowledge_generation WHERE id != COALESCE(?1, '') AND started_at >= "
                              "COALESCE((SELECT started_at FROM knowledge_generation WHERE id = ?1), started_at) "
                              "ORDER BY started_at DESC LIMIT 1;",
                              active.value_or(std::string()));
        if (newest.step() && !newest.isNull(0)) kept.insert(newest.text(0));
    } catch (...) {
        // Counts as no newest other generation.
    }
    std::vector<std::string> deletions;
    try {
        auto all = prepare(db, "SELECT id FROM knowledge_generation;");
        while (all.step())
            if (!all.isNull(0) && !kept.contains(all.text(0))) deletions.push_back(all.text(0));
    } catch (...) {
        // Rows read before the failure are still deleted below; the rest wait
        // for the next pruning.
    }
    if (deletions.empty()) return 0;

    // Each step is a transaction of its own, or a savepoint of the caller's.
    const auto step = [&](const std::function<void()>& body) {
        if (!insideTransaction) return db.transaction(body);
        db.execute("SAVEPOINT knowledge_prune;");
        try {
            body();
        } catch (...) {
            try {
                db.execute("ROLLBACK TO knowledge_prune;");
                db.execute("RELEASE knowledge_prune;");
            } catch (...) {
                // The outer transaction is gone; its owner sees that at COMMIT.
            }
            throw;
        }
        db.execute("RELEASE knowledge_prune;");
    };
    // Prepared once for every generation pruned, reset between them.
    std::optional<sqlite::Statement> evidence;
    std::optional<sqlite::Statement> entityTags;
    std::optional<sqlite::Statement> sourceFacts;
    std::optional<sqlite::Statement> generations;
    const auto run = [&db](std::optional<sqlite::Statement>& statement, std::string_view sql, const auto&... values) {
        if (!statement) statement.emplace(db.prepare(sql));
        statement->reset();
        statement->bindAll(values...).run();
    };
    std::int64_t deleted = 0;
    for (const auto& id : deletions) {
        try {
            step([&] {
                run(evidence,
                    "DELETE FROM knowledge_entity_tag_evidence WHERE entity_tag_id IN (SELECT id FROM "
                    "knowledge_entity_tag WHERE generation_id=?) OR source_fact_id IN (SELECT id FROM "
                    "knowledge_source_fact WHERE generation_id=?);",
                    id, id);
                run(entityTags, "DELETE FROM knowledge_entity_tag WHERE generation_id=?;", id);
                run(sourceFacts, "DELETE FROM knowledge_source_fact WHERE generation_id=?;", id);
                run(generations, "DELETE FROM knowledge_generation WHERE id=?;", id);
            });
            ++deleted;
        } catch (const std::exception& error) {
            storesupport::log(std::string("state=prune-failed reason=") + error.what());
        }
    }
    try {
        step([&] {
            prepare(db,
                    "DELETE FROM knowledge_canonical_tag WHERE id NOT IN (SELECT tag_id FROM knowledge_entity_tag) AND "
                    "id NOT IN (SELECT tag_id FROM knowledge_user_override);")
                .run();
        });
    } catch (const std::exception& error) {
        storesupport::log(std::string("state=prune-tags-failed reason=") + error.what());
    }
    return deleted;
}

std::int64_t MusicKnowledgeSQLiteStore::generationCount() {
    MutexLock lock(mutex_);
    try {
        auto statement = prepare(connection(), "SELECT COUNT(*) FROM knowledge_generation;");
        return statement.step() ? statement.int64(0) : 0;
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

void MusicKnowledgeSQLiteStore::rebuildFromActiveGeneration() {
    std::int64_t taxonomyVersion = 0;
    std::vector<SourceFact> copies;
    {
        MutexLock lock(mutex_);
        try {
            const auto active = activeGenerationIDLocked();
            if (!active) throw MusicKnowledgeSQLiteError::inactiveGeneration();
            const auto activeID = Uuid::parse(*active);
            // Only a damaged or foreign file holds such a row.
            if (!activeID) throw MusicKnowledgeSQLiteError::sqlite("malformed active generation identifier");
            auto version = prepare(connection(), "SELECT taxonomy_version FROM knowledge_generation WHERE id=?;", *active);
            if (version.step()) taxonomyVersion = version.int64(0);
            copies = sourceFactsLocked(*activeID);
        } catch (const sqlite::SqliteError& error) {
            throw MusicKnowledgeSQLiteError::sqlite(error.message());
        }
    }
    for (auto& fact : copies) fact.id = Uuid::random();

    // Separate turns, as a caller driving the rebuild itself would make them.
    try {
        const KnowledgeGeneration generation = beginGeneration(taxonomyVersion);
        upsertSourceFacts(copies, generation.id);
        materialize(generation);
        if (!validateGeneration(generation.id)) throw MusicKnowledgeSQLiteError::invalidGeneration();
        activate(generation.id);
    } catch (...) {
        reclaimSpace();
        throw;
    }
    reclaimSpace();
}

}  // namespace nadrel::knowledge
