#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"

#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLite.hpp"

#include <array>
#include <system_error>

namespace nadrel::knowledge {
namespace {

using storesupport::prepare;

// A file made before auto-vacuum is rebuilt once a quarter of it is free
// pages: a replaced generation of an unchanged library frees about half.
constexpr int kRebuildFreePagePercent = 25;

constexpr std::array<std::string_view, 14> kSetupStatements = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=NORMAL;",
    "PRAGMA busy_timeout=5000;",
    "PRAGMA foreign_keys=ON;",
    "CREATE TABLE IF NOT EXISTS knowledge_schema_migration(version INTEGER PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS knowledge_generation(id TEXT PRIMARY KEY,taxonomy_version INTEGER NOT NULL,state TEXT "
    "NOT NULL,started_at REAL NOT NULL,completed_at REAL,input_digest TEXT);",
    "CREATE TABLE IF NOT EXISTS knowledge_active_generation(singleton INTEGER PRIMARY KEY CHECK(singleton=1),"
    "generation_id TEXT NOT NULL REFERENCES knowledge_generation(id));",
    "CREATE TABLE IF NOT EXISTS knowledge_source_fact(id TEXT PRIMARY KEY,generation_id TEXT NOT NULL REFERENCES "
    "knowledge_generation(id),entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,source TEXT NOT NULL,"
    "source_entity_key TEXT,field TEXT NOT NULL,raw_value TEXT NOT NULL,weight REAL,fetched_at REAL NOT NULL);",
    "CREATE TABLE IF NOT EXISTS knowledge_canonical_tag(id TEXT PRIMARY KEY,canonical_key TEXT NOT NULL,canonical_name "
    "TEXT NOT NULL,type TEXT NOT NULL,taxonomy_version INTEGER NOT NULL,aliases_json BLOB NOT NULL DEFAULT X'',"
    "UNIQUE(canonical_key,type,taxonomy_version));",
    "CREATE TABLE IF NOT EXISTS knowledge_entity_tag(id TEXT PRIMARY KEY,generation_id TEXT NOT NULL REFERENCES "
    "knowledge_generation(id),entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,tag_id TEXT NOT NULL REFERENCES "
    "knowledge_canonical_tag(id),confidence REAL NOT NULL DEFAULT 1,UNIQUE(generation_id,entity_kind,entity_id,"
    "tag_id));",
    "CREATE TABLE IF NOT EXISTS knowledge_entity_tag_evidence(entity_tag_id TEXT NOT NULL REFERENCES "
    "knowledge_entity_tag(id),source_fact_id TEXT NOT NULL REFERENCES knowledge_source_fact(id),contribution REAL NOT "
    "NULL DEFAULT 1,reason TEXT,PRIMARY KEY(entity_tag_id,source_fact_id));",
    "CREATE TABLE IF NOT EXISTS knowledge_user_override(entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,tag_id TEXT "
    "NOT NULL REFERENCES knowledge_canonical_tag(id),decision TEXT NOT NULL,updated_at REAL NOT NULL,"
    "PRIMARY KEY(entity_kind,entity_id,tag_id));",
    "CREATE INDEX IF NOT EXISTS idx_knowledge_entity_tag_generation ON knowledge_entity_tag(generation_id,tag_id);",
    "CREATE INDEX IF NOT EXISTS idx_knowledge_evidence_source_fact ON knowledge_entity_tag_evidence(source_fact_id);",
};

// The table-valued form of "PRAGMA table_info" takes the table name as a
// bound parameter, so no SQL text is assembled. A statement that cannot be
// prepared answers false.
bool columnExists(sqlite::Connection& db, std::string_view table, std::string_view column) {
    try {
        auto statement = prepare(db, "SELECT 1 FROM pragma_table_info(?) WHERE name=?;", table, column);
        return statement.step();
    } catch (const sqlite::SqliteError&) {
        return false;
    }
}

// Opens, sets up and migrates. Throws openFailed when there is no connection,
// and SQLite's own error (the connection already closed) when a set-up step
// fails, so the caller can tell a damaged file from other failures.
sqlite::Connection openAndMigrate(const std::filesystem::path& path) {
    std::optional<sqlite::Connection> db;
    try {
        db.emplace(path);
    } catch (const sqlite::SqliteError&) {
        throw MusicKnowledgeSQLiteError::openFailed(path.string());
    }
    // A generation is written beside the active one and the older one is
    // then deleted, so without auto-vacuum the file would keep its largest
    // generation's size for good. It must be chosen before the file's first
    // table and before WAL mode; on an older file it waits for the one
    // rebuild of reclaimSpace. Deleted rows' pages are not zeroed one by one
    // either: a pruned generation's long texts would all pass through the WAL.
    db->execute("PRAGMA auto_vacuum=FULL;PRAGMA secure_delete=FAST;");
    for (const auto statement : kSetupStatements) db->execute(statement);
    // A generation rewrites tens of thousands of rows keyed by random
    // identifiers across five indexes; with SQLite's default 2 MiB page cache
    // those transactions spill pages to the log mid-way. 64 MiB halves the
    // time of a full generation for 10,000 albums (measured: 8.2 s to 4.2 s).
    // The cache grows only as pages are used and belongs to this connection.
    db->execute("PRAGMA cache_size=-65536;");
    // Files of the first layout lack these columns; which migrations run is
    // decided by the columns present, never by the version table.
    if (!columnExists(*db, "knowledge_source_fact", "generation_id")) {
        db->execute("ALTER TABLE knowledge_source_fact ADD COLUMN generation_id TEXT REFERENCES knowledge_generation(id);");
        db->execute(
            "UPDATE knowledge_source_fact SET generation_id=(SELECT generation_id FROM knowledge_active_generation "
            "WHERE singleton=1) WHERE generation_id IS NULL;");
    }
    if (!columnExists(*db, "knowledge_generation", "input_digest"))
        db->execute("ALTER TABLE knowledge_generation ADD COLUMN input_digest TEXT;");
    prepare(*db, "INSERT OR IGNORE INTO knowledge_schema_migration(version) VALUES(?);", MusicKnowledgeSQLite::schemaVersion)
        .run();
    return std::move(*db);
}

// Moves a file that SQLite cannot read (and its companions) aside under a new
// name in the same folder, so the user's decisions stay recoverable and the
// next launch does not fail on it again.
void setAside(const std::filesystem::path& path, const std::string& reason) {
    const std::string uuid = Uuid::random().toString();
    std::filesystem::path aside = path;
    aside.replace_filename(path.stem().string() + ".corrupt." + uuid + path.extension().string());
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        storesupport::log("state=set-aside-failed reason=" + error.message());
        throw MusicKnowledgeSQLiteError::sqlite(reason);
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path companion = path.string() + suffix;
        if (!std::filesystem::exists(companion, error)) continue;
        std::filesystem::rename(companion, aside.string() + suffix, error);
        // A companion left behind would be read with the fresh file.
        if (error) std::filesystem::remove(companion, error);
    }
    storesupport::log("state=set-aside reason=damaged-file file=" + aside.filename().string());
}

}  // namespace

MusicKnowledgeSQLiteStore::MusicKnowledgeSQLiteStore(std::filesystem::path path,
                                                     sqlite::SpaceReclaimer::FreeSpaceProbe freeSpace)
    : path_(std::move(path)), reclaimer_(kRebuildFreePagePercent, std::move(freeSpace)) {
    try {
        db_.emplace(openAndMigrate(path_));
        return;
    } catch (const sqlite::SqliteError& error) {
        if (!error.isCorruption()) throw MusicKnowledgeSQLiteError::sqlite(error.message());
        setAside(path_, error.message());
    }
    // Once only: a second failure on a fresh file is not the file's fault.
    try {
        db_.emplace(openAndMigrate(path_));
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

MusicKnowledgeSQLiteStore::~MusicKnowledgeSQLiteStore() = default;

void MusicKnowledgeSQLiteStore::reclaimSpace() noexcept {
    MutexLock lock(mutex_);
    if (!db_) return;
    const auto report = reclaimer_.reclaim(*db_);
    using Rebuild = sqlite::SpaceReclaimer::Rebuild;
    try {
        const std::string figures =
            "pages=" + std::to_string(report.pages) + " free=" + std::to_string(report.freePages);
        switch (report.rebuild) {
        case Rebuild::notNeeded: break;
        case Rebuild::rebuilt:
            storesupport::log("state=vacuum " + figures + " after=" + std::to_string(report.pagesAfter) +
                              " ms=" + std::to_string(report.rebuildMilliseconds));
            break;
        case Rebuild::failed:
            storesupport::log("state=vacuum-failed " + figures + " ms=" + std::to_string(report.rebuildMilliseconds) +
                              " reason=" + report.rebuildFailure);
            break;
        case Rebuild::heldBack: storesupport::log("state=vacuum-held-back " + figures + " reason=failed-unchanged"); break;
        }
        if (report.checkpointBusy) storesupport::log("state=wal-checkpoint-busy");
        if (!report.checkpointFailure.empty())
            storesupport::log("state=wal-checkpoint-failed reason=" + report.checkpointFailure);
    } catch (...) {
        // Diagnostics never fail the store.
    }
}

sqlite::Connection& MusicKnowledgeSQLiteStore::connection() {
    if (!db_) throw MusicKnowledgeSQLiteError::sqlite("unknown");
    return *db_;
}

}  // namespace nadrel::knowledge
