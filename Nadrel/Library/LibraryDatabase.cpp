#include "Nadrel/Library/LibraryDatabase.hpp"

#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryDatabaseInternal.hpp"
#include "Nadrel/Library/LibrarySearchText.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "Platform/Sqlite/SpaceReclaimer.hpp"

#include <stdexcept>
#include <system_error>

namespace nadrel {
namespace {

// SQLite's primary result codes that the error type answers questions about.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// A sync stages the whole catalogue beside the live one and then deletes it,
// so the file would keep the staged run's size for good. With auto-vacuum
// every transaction gives the pages it freed back to the file system when it
// commits; it must be chosen before the file's first table (and before WAL
// mode, which writes the file's first page), so an older file takes it only
// through a VACUUM (reclaimSpace). A deleted row's pages are not zeroed one
// by one (the system library's default): a staged run's overflow pages
// would otherwise all pass through the WAL on their way out.
constexpr std::string_view kSchemaScript =
    "PRAGMA auto_vacuum=FULL;"
    "PRAGMA secure_delete=FAST;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA foreign_keys=ON;"
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS sync_runs(id TEXT PRIMARY KEY, server_id TEXT, state TEXT NOT NULL, "
    "checkpoint INTEGER NOT NULL DEFAULT 0, started_at REAL NOT NULL, updated_at REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS albums(id TEXT PRIMARY KEY, server_id TEXT NOT NULL, title TEXT NOT NULL, "
    "artist_id TEXT, artist_name TEXT NOT NULL, year INTEGER, genres_json BLOB NOT NULL, cover_art_id TEXT, "
    "song_count INTEGER NOT NULL, duration REAL, updated_at REAL, offline_manifest_id TEXT, source_format_json BLOB);"
    "CREATE TABLE IF NOT EXISTS artists(id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, "
    "sort_name TEXT, cover_art_id TEXT, album_count INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS library_fts USING fts5(entity_id UNINDEXED, kind UNINDEXED, title, "
    "artist_name);"
    "CREATE TABLE IF NOT EXISTS staging_albums(id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
    "payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS staging_artists(id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
    "payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS album_play_history(album_id TEXT PRIMARY KEY, last_played_at REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tracks(server_id TEXT NOT NULL, id TEXT NOT NULL, album_id TEXT NOT NULL, "
    "title TEXT NOT NULL, disc_number INTEGER NOT NULL, track_number INTEGER NOT NULL, duration REAL, "
    "source_format_json BLOB, cached_at REAL NOT NULL, PRIMARY KEY(server_id,id));"
    "CREATE TABLE IF NOT EXISTS server_albums(server_id TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL, "
    "artist_id TEXT, artist_name TEXT NOT NULL, year INTEGER, genres_json BLOB NOT NULL, cover_art_id TEXT, "
    "song_count INTEGER NOT NULL, duration REAL, updated_at REAL, offline_manifest_id TEXT, source_format_json BLOB, "
    "PRIMARY KEY(server_id,id));"
    "CREATE TABLE IF NOT EXISTS server_artists(server_id TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, "
    "sort_name TEXT, cover_art_id TEXT, album_count INTEGER NOT NULL, PRIMARY KEY(server_id,id));"
    "CREATE VIRTUAL TABLE IF NOT EXISTS server_library_fts USING fts5(server_id UNINDEXED, entity_id UNINDEXED, "
    "kind UNINDEXED, title, artist_name);"
    "CREATE TABLE IF NOT EXISTS server_album_play_history(server_id TEXT NOT NULL, album_id TEXT NOT NULL, "
    "last_played_at REAL NOT NULL, PRIMARY KEY(server_id,album_id));"
    "CREATE TABLE IF NOT EXISTS library_metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    // An album's cached track list is read and replaced by (album, server);
    // without this every such statement scans the whole cache. The script
    // runs at every open, so a file made before the index gets it here.
    "CREATE INDEX IF NOT EXISTS tracks_album_server ON tracks(album_id, server_id);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (1);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (2);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (3);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (4);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (5);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (6);"
    "INSERT OR IGNORE INTO schema_migrations(version) VALUES (7);"
    "COMMIT;";

constexpr std::string_view kSearchIndexVersionKey = "search.index.version";

// A file made before auto-vacuum is rebuilt, which turns auto-vacuum on,
// once a quarter of it is free pages. The rebuild copies every live row, so
// it waits until it gives back at least a third of what it copies: a resync
// of an unchanged library frees about as much as it staged, a run ended at
// a ceiling nearly the whole file.
constexpr int kVacuumFreePagePercent = 25;

std::string describe(LibraryDatabase::DatabaseError::Case kind, const std::string& message) {
    using Case = LibraryDatabase::DatabaseError::Case;
    switch (kind) {
    case Case::openFailed: return "The library database could not be opened. (" + message + ")";
    case Case::executeFailed: return "A library database statement failed. (" + message + ")";
    case Case::prepareFailed: return "A library database statement could not be prepared. (" + message + ")";
    case Case::corruptSnapshot:
        return message.empty() ? "The staged library snapshot is not consistent."
                               : "The staged library snapshot is not consistent. (" + message + ")";
    }
    return message;
}

LibraryDatabase::DatabaseError openFailedFrom(const sqlite::SqliteError& error) {
    return LibraryDatabase::DatabaseError::openFailed(error.message(), error.code());
}

void rollbackQuietly(sqlite::Connection& db) noexcept {
    // "If certain kinds of errors occur within a transaction, the transaction
    // may or may not be rolled back automatically": a failing ROLLBACK only
    // means SQLite already did it, and the first error is what matters.
    try {
        db.execute("ROLLBACK;");
    } catch (...) {
    }
}

std::vector<std::vector<std::string>> queryTextRows(sqlite::Connection& db, std::string_view sql) {
    LibraryDatabase::Operations operations(db);
    sqlite::Statement statement = operations.prepare(sql);
    std::vector<std::vector<std::string>> rows;
    const int columns = statement.columnCount();
    while (librarydb::stepRow(statement)) {
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) row.push_back(statement.text(column));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The index is derived data, rebuilt whole when the rules that build it
// change; reads come first so the write lock is held only for the inserts.
void rebuildSearchIndexIfNeeded(sqlite::Connection& db) {
    using Clock = std::chrono::steady_clock;
    const std::string wanted = std::to_string(LibraryDatabase::kCurrentSearchIndexVersion);
    const auto marker =
        queryTextRows(db, "SELECT value FROM library_metadata WHERE key = 'search.index.version';");
    if (!marker.empty() && !marker.front().empty() && marker.front().front() == wanted) return;

    const auto totalStart = Clock::now();
    const auto albumRows = queryTextRows(db, "SELECT server_id, id, title, artist_name FROM server_albums;");
    const auto artistRows = queryTextRows(db, "SELECT server_id, id, name FROM server_artists;");
    const long long readMs = librarydb::elapsedMilliseconds(totalStart);

    const auto termsStart = Clock::now();
    std::vector<std::array<std::string, 4>> albumTerms;
    albumTerms.reserve(albumRows.size());
    for (const auto& row : albumRows) {
        if (row.size() != 4) continue;
        albumTerms.push_back({row[0], row[1], searchtext::searchIndexText(row[2]), searchtext::searchIndexText(row[3])});
    }
    std::vector<std::array<std::string, 3>> artistTerms;
    artistTerms.reserve(artistRows.size());
    for (const auto& row : artistRows) {
        if (row.size() != 3) continue;
        artistTerms.push_back({row[0], row[1], searchtext::searchIndexText(row[2])});
    }
    const long long termsMs = librarydb::elapsedMilliseconds(termsStart);

    const auto insertStart = Clock::now();
    LibraryDatabase::Operations operations(db);
    long long insertMs = 0;
    std::optional<Clock::time_point> commitStart;
    librarydb::withinTransaction(operations, [&] {
        operations.execute("DELETE FROM server_library_fts;");
        sqlite::Statement insertAlbum = operations.prepare(
            "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) VALUES(?,?,'album',?,?);");
        sqlite::Statement insertArtist = operations.prepare(
            "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) VALUES(?,?,'artist',?,'');");
        try {
            for (const auto& row : albumTerms) {
                insertAlbum.reset();
                insertAlbum.bindAll(row[0], row[1], row[2], row[3]).run();
            }
            for (const auto& row : artistTerms) {
                insertArtist.reset();
                insertArtist.bindAll(row[0], row[1], row[2]).run();
            }
        } catch (const sqlite::SqliteError& error) {
            rethrowAsExecuteFailed(error);
        }
        insertMs = librarydb::elapsedMilliseconds(insertStart);
        commitStart = Clock::now();
        operations.execute(
            "INSERT INTO library_metadata(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value;",
            kSearchIndexVersionKey, wanted);
    });
    const long long commitMs = librarydb::elapsedMilliseconds(*commitStart);

    runtimeLog("search", "index-rebuilt version=" + wanted + " albums=" + std::to_string(albumRows.size()) +
                             " artists=" + std::to_string(artistRows.size()) + " readMs=" + std::to_string(readMs) +
                             " termsMs=" + std::to_string(termsMs) + " insertMs=" + std::to_string(insertMs) +
                             " commitMs=" + std::to_string(commitMs) +
                             " totalMs=" + std::to_string(librarydb::elapsedMilliseconds(totalStart)));
}

void applySchema(sqlite::Connection& db) {
    try {
        db.execute(kSchemaScript);
    } catch (const sqlite::SqliteError& error) {
        // The script opens its own transaction; never leave it dangling.
        rollbackQuietly(db);
        throw openFailedFrom(error);
    }
    // Files written before runs were scoped to a server lack the column.
    try {
        bool hasServerID = false;
        sqlite::Statement columns = db.prepare("PRAGMA table_info(sync_runs);");
        while (columns.step())
            if (columns.text(1) == "server_id") hasServerID = true;
        if (!hasServerID) db.execute("ALTER TABLE sync_runs ADD COLUMN server_id TEXT;");
    } catch (const sqlite::SqliteError& error) {
        throw openFailedFrom(error);
    }
    rebuildSearchIndexIfNeeded(db);
}

void removeQuietly(const std::filesystem::path& file) noexcept {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
    return std::filesystem::path(file.native() + std::string(suffix));
}

}  // namespace

// MARK: DatabaseError

LibraryDatabase::DatabaseError::DatabaseError(Case kind, std::string message, std::optional<int> sqliteCode,
                                              std::string description)
    : Error(std::move(description)), kind_(kind), message_(std::move(message)), sqliteCode_(sqliteCode) {}

LibraryDatabase::DatabaseError LibraryDatabase::DatabaseError::openFailed(std::string message,
                                                                          std::optional<int> sqliteCode) {
    auto text = describe(Case::openFailed, message);
    return DatabaseError(Case::openFailed, std::move(message), sqliteCode, std::move(text));
}

LibraryDatabase::DatabaseError LibraryDatabase::DatabaseError::executeFailed(std::string message,
                                                                             std::optional<int> sqliteCode) {
    auto text = describe(Case::executeFailed, message);
    return DatabaseError(Case::executeFailed, std::move(message), sqliteCode, std::move(text));
}

LibraryDatabase::DatabaseError LibraryDatabase::DatabaseError::prepareFailed(std::string message) {
    auto text = describe(Case::prepareFailed, message);
    return DatabaseError(Case::prepareFailed, std::move(message), std::nullopt, std::move(text));
}

LibraryDatabase::DatabaseError LibraryDatabase::DatabaseError::corruptSnapshot(std::string detail) {
    return DatabaseError(Case::corruptSnapshot, {}, std::nullopt, describe(Case::corruptSnapshot, detail));
}

bool LibraryDatabase::DatabaseError::isCorruption() const noexcept {
    return sqliteCode_ == kSqliteCorrupt || sqliteCode_ == kSqliteNotADatabase;
}

bool LibraryDatabase::DatabaseError::isBusy() const noexcept {
    return sqliteCode_ == kSqliteBusy || sqliteCode_ == kSqliteLocked;
}

void rethrowAsExecuteFailed(const sqlite::SqliteError& error) {
    throw LibraryDatabase::DatabaseError::executeFailed(error.message(), error.code());
}

namespace librarydb {

bool stepRow(sqlite::Statement& statement) {
    try {
        return statement.step();
    } catch (const sqlite::SqliteError& error) {
        rethrowAsExecuteFailed(error);
    }
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

void withinTransaction(LibraryDatabase::Operations& operations, const std::function<void()>& body) {
    operations.execute("BEGIN IMMEDIATE;");
    try {
        body();
        operations.execute("COMMIT;");
    } catch (...) {
        rollbackQuietly(operations.connection());
        throw;
    }
}

}  // namespace librarydb

// MARK: Open, quarantine, transactions

LibraryDatabase::LibraryDatabase(std::optional<std::filesystem::path> folder) : reclaimer_(kVacuumFreePagePercent) {
    const std::filesystem::path directory = folder ? *folder : paths::applicationSupportDirectory();
    std::filesystem::create_directories(directory);
    path_ = directory / "library.sqlite";
    knowledgePath_ = directory / "knowledge.sqlite";

    MutexLock lock(mutex_);
    try {
        openIndex();
    } catch (const DatabaseError& error) {
        // A damaged file would fail every launch the same way; the index is a
        // copy of the servers' catalogues, so set it aside once and start over.
        if (!error.isCorruption()) throw;
        const std::filesystem::path setAside = setIndexAside();
        runtimeLog("library", "quarantine reason=damaged-at-open code=" + std::to_string(*error.sqliteCode()) +
                                  " file=" + setAside.filename().string());
        openIndex();
        setKnowledgeAside();
    }
    recoverRunsLeftStaging();
    openKnowledgeStore();
}

void LibraryDatabase::recoverRunsLeftStaging() {
    // A run still staging when the index opens belongs to a process that
    // ended without giving its rows back (killed, or out of time while it
    // quit): nothing can resume it, and until the next sync its pages would
    // stay in the file and its WAL. They go before anything reads the index.
    try {
        Operations operations(connection());
        const auto count = [&](std::string_view sql) {
            sqlite::Statement statement = operations.prepare(sql);
            return librarydb::stepRow(statement) ? statement.int64(0) : 0;
        };
        const std::int64_t runs = count("SELECT COUNT(*) FROM sync_runs WHERE state='staging';");
        if (runs == 0) return;
        const std::int64_t albums = count(
            "SELECT COUNT(*) FROM staging_albums WHERE run_id IN (SELECT id FROM sync_runs WHERE state='staging');");
        const std::int64_t artists = count(
            "SELECT COUNT(*) FROM staging_artists WHERE run_id IN (SELECT id FROM sync_runs WHERE state='staging');");
        librarydb::withinTransaction(operations, [&] { operations.recoverInterruptedRuns(); });
        runtimeLog("sync", "state=recovered-at-open runs=" + std::to_string(runs) + " stagedAlbums=" +
                               std::to_string(albums) + " stagedArtists=" + std::to_string(artists));
    } catch (const std::exception& error) {
        // The index opens all the same; the next sync's recovery drops them.
        runtimeLog("sync", "state=recovery-at-open-failed reason=" + std::string(error.what()));
        return;
    }
    reclaimSpace();
}

LibraryDatabase::~LibraryDatabase() = default;

void LibraryDatabase::openIndex() {
    try {
        db_.emplace(path_);
    } catch (const sqlite::SqliteError& error) {
        throw DatabaseError::openFailed(path_.string(), error.code());
    }
    try {
        applySchema(*db_);
        openReader();
    } catch (...) {
        db_.reset();
        throw;
    }
}

void LibraryDatabase::openReader() {
    MutexLock lock(readMutex_);
    try {
        reader_.emplace(path_);
        // The schema is the writer's; this connection only ever reads, and
        // waits as the writer does when a checkpoint holds the file.
        reader_->execute("PRAGMA busy_timeout=5000;PRAGMA query_only=ON;");
    } catch (const sqlite::SqliteError& error) {
        reader_.reset();
        throw DatabaseError::openFailed(path_.string(), error.code());
    }
}

void LibraryDatabase::closeReader() {
    MutexLock lock(readMutex_);
    reader_.reset();
}

std::filesystem::path LibraryDatabase::setIndexAside() {
    closeReader();
    db_.reset();
    const std::filesystem::path target =
        path_.parent_path() / ("library.corrupt." + Uuid::random().toString() + ".sqlite");
    if (std::filesystem::exists(path_)) std::filesystem::rename(path_, target);
    // The journal companions belong to the damaged file; replaying them onto
    // a new one would corrupt it again.
    removeQuietly(withSuffix(path_, "-wal"));
    removeQuietly(withSuffix(path_, "-shm"));
    return target;
}

void LibraryDatabase::setKnowledgeAside() {
    // The fresh index starts with a fresh knowledge store, but the old one
    // holds the user's tag overrides and is usually intact: keep it whole,
    // companions included, under a name nothing opens by itself.
    knowledgeStore_.reset();
    std::error_code error;
    if (!std::filesystem::exists(knowledgePath_, error)) return;
    const std::filesystem::path target =
        knowledgePath_.parent_path() / ("knowledge.corrupt." + Uuid::random().toString() + ".sqlite");
    std::filesystem::rename(knowledgePath_, target, error);
    if (error) {
        // Never delete it instead: the store is reopened as it stands.
        runtimeLog("library", "quarantine knowledge-set-aside-failed reason=" + error.message());
        return;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path companion = withSuffix(knowledgePath_, suffix);
        if (!std::filesystem::exists(companion, error)) continue;
        std::filesystem::rename(companion, withSuffix(target, suffix), error);
        // A companion left behind would be replayed onto the fresh store.
        if (error) removeQuietly(companion);
    }
    runtimeLog("library", "quarantine knowledge-set-aside file=" + target.filename().string());
}

void LibraryDatabase::openKnowledgeStore() {
    knowledgeStore_ = std::make_shared<knowledge::MusicKnowledgeSQLiteStore>(knowledgePath_);
}

std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> LibraryDatabase::knowledgeStore() const {
    MutexLock lock(mutex_);
    return knowledgeStore_;
}

void LibraryDatabase::quarantineAndReopen() {
    enter();
    MutexLock lock(mutex_);
    setIndexAside();
    openIndex();
    setKnowledgeAside();
    openKnowledgeStore();
}

void LibraryDatabase::reclaimSpace() {
    // Outside every transaction (the actor's lock is held, and a transaction
    // always ends before it is released), as VACUUM and a truncating
    // checkpoint require.
    sqlite::Connection* db = nullptr;
    try {
        db = &connection();
    } catch (const std::exception& error) {
        runtimeLog("library", "space-reclaim=failed reason=" + std::string(error.what()));
        return;
    }
    const auto report = reclaimer_.reclaim(*db);
    using Rebuild = sqlite::SpaceReclaimer::Rebuild;
    const std::string figures = "pages=" + std::to_string(report.pages) + " free=" + std::to_string(report.freePages);
    switch (report.rebuild) {
    case Rebuild::notNeeded: break;
    case Rebuild::rebuilt:
        runtimeLog("library", "vacuum " + figures + " after=" + std::to_string(report.pagesAfter) +
                                  " ms=" + std::to_string(report.rebuildMilliseconds));
        break;
    case Rebuild::failed:
        // The catalogue is whole either way; the rebuild waits for a change.
        runtimeLog("library", "vacuum=failed " + figures + " ms=" + std::to_string(report.rebuildMilliseconds) +
                                  " reason=" + report.rebuildFailure);
        break;
    case Rebuild::heldBack: runtimeLog("library", "vacuum=held-back " + figures + " reason=failed-unchanged"); break;
    }
    if (report.checkpointBusy) runtimeLog("library", "wal-checkpoint=busy");
    if (!report.checkpointFailure.empty())
        runtimeLog("library", "space-reclaim=failed reason=" + report.checkpointFailure);
}

void LibraryDatabase::enter() const {
    if (transactionThread_.load() == std::this_thread::get_id())
        throw std::logic_error("LibraryDatabase called from inside its own transaction; use the body's Operations");
}

sqlite::Connection& LibraryDatabase::connection() {
    if (!db_) throw DatabaseError::openFailed(path_.string());
    return *db_;
}

sqlite::Connection& LibraryDatabase::readConnection() {
    if (!reader_) throw DatabaseError::openFailed(path_.string());
    return *reader_;
}

void LibraryDatabase::runTransaction(const std::function<void(Operations&)>& body) {
    enter();
    MutexLock lock(mutex_);
    Operations operations(connection());
    // Marks the body's thread so a reentrant call fails fast instead of
    // waiting for itself on mutex_.
    struct BodyThread {
        std::atomic<std::thread::id>& owner;
        explicit BodyThread(std::atomic<std::thread::id>& o) : owner(o) { owner.store(std::this_thread::get_id()); }
        ~BodyThread() { owner.store({}); }
    } bodyThread(transactionThread_);
    librarydb::withinTransaction(operations, [&] { body(operations); });
}

sqlite::Statement LibraryDatabase::Operations::prepare(std::string_view sql) {
    try {
        return db_.prepare(sql);
    } catch (const sqlite::SqliteError& error) {
        rethrowAsExecuteFailed(error);
    }
}

std::string LibraryDatabase::searchIndexText(std::string_view text) { return searchtext::searchIndexText(text); }

std::vector<std::string> LibraryDatabase::ftsMatchQuery(std::string_view text) {
    return searchtext::ftsMatchQuery(text);
}

}  // namespace nadrel
