#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryTag.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Sqlite/SpaceReclaimer.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nadrel::knowledge {
class MusicKnowledgeSQLiteStore;
}

namespace nadrel {

/// The local library index: "library.sqlite" with the committed catalogue of
/// every server the user has connected to, the staging area of sync runs, the
/// full-text search index, the album play history and the cached track
/// lists; and, beside it, the tag-knowledge store "knowledge.sqlite".
///
/// An actor: one writing connection guarded by one private mutex, every
/// public method thread-safe and every write run to completion before the
/// next begins. The catalogue reads (albums, artists, recently played, track
/// lists) go through a second, read-only connection under a lock of its own:
/// the write-ahead log gives each read statement the last committed state, so
/// a read never waits for a sync's commit and never sees part of one. Times
/// in SQL columns are Unix seconds; payloads keep the JSON coder's dates.
///
/// Throws DatabaseError for SQLite failures, json::DecodingError for stored
/// JSON that does not decode, and the file system's error where the folder
/// or a quarantined file cannot be created or moved.
class LibraryDatabase {
public:
    class DatabaseError final : public Error {
    public:
        enum class Case { openFailed, executeFailed, prepareFailed, corruptSnapshot };

        /// The file cannot be opened (message: its path), or the schema
        /// script or column migration failed (message: SQLite's).
        static DatabaseError openFailed(std::string message, std::optional<int> sqliteCode = std::nullopt);
        /// A statement could not be prepared, a write did not complete, or a
        /// transaction statement failed; message: SQLite's.
        static DatabaseError executeFailed(std::string message, std::optional<int> sqliteCode = std::nullopt);
        /// Part of the type; nothing raises it.
        static DatabaseError prepareFailed(std::string message);
        /// A staged snapshot spans servers or belongs to no run; a run that is
        /// no longer staging; a rebuilt knowledge generation that does not validate.
        static DatabaseError corruptSnapshot(std::string detail = {});

        Case kind() const noexcept { return kind_; }
        /// The case's text payload (empty for corruptSnapshot).
        const std::string& message() const noexcept { return message_; }
        /// SQLite's primary result code when SQLite reported the failure.
        std::optional<int> sqliteCode() const noexcept { return sqliteCode_; }
        /// The file is damaged or not a database (SQLITE_CORRUPT, SQLITE_NOTADB).
        bool isCorruption() const noexcept;
        /// Another connection holds the file (SQLITE_BUSY, SQLITE_LOCKED): worth retrying.
        bool isBusy() const noexcept;

    private:
        DatabaseError(Case kind, std::string message, std::optional<int> sqliteCode, std::string description);

        Case kind_;
        std::string message_;
        std::optional<int> sqliteCode_;
    };

    /// The version of the rules that build the search index; a different
    /// stored marker rebuilds it at open.
    static constexpr int kCurrentSearchIndexVersion = 1;

    class Operations;

    /// Opens (creating) "library.sqlite" and "knowledge.sqlite" in `folder`,
    /// or in the application-support folder when none is given, and brings
    /// the schema and search index up to date. Sync runs that an earlier
    /// process left staging are recovered first (their staged rows dropped,
    /// the runs marked 'interrupted'), before any read. A file that is damaged or not
    /// a database is set aside once, as quarantine does, and a fresh index is
    /// opened. Throws std::filesystem::filesystem_error when the folder cannot
    /// be created, DatabaseError (openFailed, executeFailed) when the index
    /// cannot be opened, and the knowledge store's error.
    explicit LibraryDatabase(std::optional<std::filesystem::path> folder = std::nullopt);
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    const std::filesystem::path& knowledgePath() const noexcept { return knowledgePath_; }
    std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> knowledgeStore() const;

    /// Sets the current file aside as "library.corrupt.<UUID>.sqlite", removes
    /// its "-wal"/"-shm" companions, moves the knowledge file and its
    /// companions aside as "knowledge.corrupt.<UUID>.sqlite" (logged), and
    /// starts over with an empty index and knowledge store. Throws the file system's error
    /// of the move (the database then stays closed), DatabaseError openFailed,
    /// and the knowledge store's error. While closed, every operation throws
    /// DatabaseError openFailed.
    void quarantineAndReopen();

    /// Runs `body` inside one "BEGIN IMMEDIATE;" ... "COMMIT;" and returns its
    /// result; on any failure rolls back and rethrows the first error (the
    /// body's, not a rollback's). The body works through the Operations it is
    /// given; calling this object's own methods from it throws
    /// std::logic_error (the actor is busy with the transaction).
    template <typename Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body, Operations&>;

    // Sync runs, staging and commit. recoverInterruptedRuns, stagePage and
    // deleteServerData each run in a transaction of their own here; inside a
    // caller's transaction use the Operations of the same names.

    /// Starts a run in state 'staging'; returns its identifier.
    std::string beginSyncRun(const std::optional<std::string>& serverID);
    void recoverInterruptedRuns();
    void stagePage(const std::vector<Album>& albums, const std::vector<Artist>& artists, const std::string& runID,
                   std::int64_t checkpoint);
    /// Deletes the run's staged rows and marks it 'interrupted', in one
    /// transaction; a run that is not staging is left alone. The file and
    /// its WAL then shrink back to the live rows.
    void abandonSyncRun(const std::string& runID);
    /// Replaces the run's server's catalogue by its staged snapshot in one
    /// transaction and returns the albums in staging order. An album or
    /// artist staged more than once is committed once, as last staged (the
    /// count dropped is logged). Throws
    /// json::DecodingError for a payload that does not decode, DatabaseError
    /// corruptSnapshot for rows of several or another server, an unknown run
    /// or a run that is no longer staging, executeFailed otherwise; nothing
    /// of the live catalogue changes on any failure. After a commit the file
    /// and its WAL shrink back to the live rows.
    std::vector<Album> commitStagedCatalog(const std::string& runID);
    void deleteServerData(const std::string& serverID);

    // Catalogue reads, search, play history and track cache.

    /// A server's (or every server's) albums in catalogue order, or the albums
    /// matching `searchText` by relevance with stable tie-breaks, paged by
    /// `limit`/`offset` when a limit is given.
    std::vector<Album> albums(const std::optional<std::string>& searchText,
                              const std::optional<std::string>& serverID,
                              std::optional<std::int64_t> limit = std::nullopt, std::int64_t offset = 0);
    std::vector<Artist> artists(const std::optional<std::string>& searchText,
                                const std::optional<std::string>& serverID);
    std::vector<Album> recentlyPlayedAlbums(const std::string& serverID, std::int64_t limit);
    void recordAlbumPlayed(const std::string& albumID, const std::string& serverID);
    std::vector<Track> tracks(const std::string& albumID, const std::string& serverID);
    void replaceAlbumTracks(const std::vector<Track>& tracks, const std::string& albumID,
                            const std::string& serverID);

    // Knowledge bridge (LibraryDatabaseKnowledge.cpp).

    /// Rebuilds the tag knowledge of a server's (or every server's) albums when
    /// their input digest differs from the active generation's, else only
    /// prunes; returns whether it rebuilt. One refresh runs at a time per
    /// database; a second caller waits. Throws DatabaseError and
    /// json::DecodingError of the album read (a read that fails part-way
    /// raises; knowledge is never built from part of the library), the
    /// knowledge store's error, and corruptSnapshot when validation fails.
    bool refreshKnowledge(const std::optional<std::string>& serverID);
    /// Builds and activates a generation from `albums` (no digest recorded).
    /// Throws the store's error, or corruptSnapshot when validation fails.
    void rebuildKnowledge(const std::vector<Album>& albums);
    /// The active generation's album tags; empty when none is active. Throws
    /// the store's errors other than inactiveGeneration.
    std::vector<LibraryTag> knowledgeTags();

    // Search texts.
    static std::string searchIndexText(std::string_view text);
    static std::vector<std::string> ftsMatchQuery(std::string_view text);

    /// An album from a row of server_albums' thirteen columns in table order.
    /// Throws json::DecodingError for genres or a source format that does not decode.
    static Album albumFromRow(const sqlite::Statement& row);

private:
    void openIndex() REQUIRES(mutex_);
    /// Drops the staged rows of every run left 'staging' by an earlier
    /// process and marks those runs 'interrupted', then gives the space back;
    /// logged. Never throws: a failure is logged and left to the next sync.
    void recoverRunsLeftStaging() REQUIRES(mutex_);
    std::filesystem::path setIndexAside() REQUIRES(mutex_);
    void setKnowledgeAside() REQUIRES(mutex_);
    void openKnowledgeStore() REQUIRES(mutex_);
    sqlite::Connection& connection() REQUIRES(mutex_);
    sqlite::Connection& readConnection() REQUIRES(readMutex_);
    void openReader() REQUIRES(mutex_);
    void closeReader() REQUIRES(mutex_);
    void enter() const;
    /// Gives the space of deleted rows back to the file system: a file made
    /// before auto-vacuum is rebuilt once (VACUUM) when a quarter of it is
    /// free, then the WAL is checkpointed and truncated whatever the rebuild
    /// did. A failed rebuild waits until the file or the free space changed.
    /// Never throws; failures are logged.
    void reclaimSpace() REQUIRES(mutex_);
    void runTransaction(const std::function<void(Operations&)>& body);

    mutable Mutex mutex_;
    // Held for a whole knowledge refresh or rebuild (not the actor's lock, so
    // reads go on meanwhile): overlapping refreshes could otherwise record a
    // digest on a generation that another refresh built.
    Mutex knowledgeRefreshMutex_;
    std::filesystem::path path_;
    std::filesystem::path knowledgePath_;
    std::optional<sqlite::Connection> db_ GUARDED_BY(mutex_);
    // Taken after mutex_ when both are needed (open, set aside), alone by reads.
    mutable Mutex readMutex_;
    std::optional<sqlite::Connection> reader_ GUARDED_BY(readMutex_);
    std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> knowledgeStore_ GUARDED_BY(mutex_);
    sqlite::SpaceReclaimer reclaimer_ GUARDED_BY(mutex_);
    // The thread running a transaction body, so a reentrant call fails
    // instead of deadlocking on mutex_.
    std::atomic<std::thread::id> transactionThread_{};
};

/// The actor's operations on its open connection, handed to a transaction
/// body. Valid only while the body runs; the actor's lock is held throughout.
class LibraryDatabase::Operations {
public:
    explicit Operations(sqlite::Connection& connection) noexcept : db_(connection) {}

    /// Prepares `sql`; a failure throws DatabaseError executeFailed.
    sqlite::Statement prepare(std::string_view sql);
    /// Prepares, binds `args` to positions 1, 2, ... and steps once; anything
    /// but SQLITE_DONE throws executeFailed.
    template <typename... Args>
    void execute(std::string_view sql, const Args&... args);

    void recoverInterruptedRuns();
    void stagePage(const std::vector<Album>& albums, const std::vector<Artist>& artists, const std::string& runID,
                   std::int64_t checkpoint);
    void abandonSyncRun(const std::string& runID);
    /// Every column-0 blob of `sql` with the run bound; a failing step throws
    /// executeFailed rather than returning part of the rows.
    std::vector<std::vector<std::uint8_t>> stagedPayloads(std::string_view sql, const std::string& runID);
    /// The run's server (none when NULL); an unknown run throws corruptSnapshot.
    std::optional<std::string> serverIDForRun(const std::string& runID);
    void replaceServerCatalog(const std::set<std::string>& targetServers, const std::vector<Album>& albums,
                              const std::vector<Artist>& artists, const std::string& runID);
    void insertAlbum(const Album& album);
    void insertArtist(const Artist& artist);
    void deleteServerData(const std::string& serverID);

    std::vector<Album> albums(const std::optional<std::string>& searchText,
                              const std::optional<std::string>& serverID, std::optional<std::int64_t> limit,
                              std::int64_t offset);
    std::vector<Artist> artists(const std::optional<std::string>& searchText,
                                const std::optional<std::string>& serverID);
    std::vector<Album> recentlyPlayedAlbums(const std::string& serverID, std::int64_t limit);
    void recordAlbumPlayed(const std::string& albumID, const std::string& serverID);
    std::vector<Track> tracks(const std::string& albumID, const std::string& serverID);
    void replaceAlbumTracks(const std::vector<Track>& tracks, const std::string& albumID,
                            const std::string& serverID);

    sqlite::Connection& connection() noexcept { return db_; }

private:
    sqlite::Connection& db_;
};

/// Turns an SQLite failure into DatabaseError executeFailed, keeping its code.
[[noreturn]] void rethrowAsExecuteFailed(const sqlite::SqliteError& error);

template <typename... Args>
void LibraryDatabase::Operations::execute(std::string_view sql, const Args&... args) {
    sqlite::Statement statement = prepare(sql);
    try {
        if constexpr (sizeof...(Args) > 0) statement.bindAll(args...);
        statement.run();
    } catch (const sqlite::SqliteError& error) {
        rethrowAsExecuteFailed(error);
    }
}

template <typename Body>
auto LibraryDatabase::transaction(Body&& body) -> std::invoke_result_t<Body, Operations&> {
    using Result = std::invoke_result_t<Body, Operations&>;
    if constexpr (std::is_void_v<Result>) {
        runTransaction([&](Operations& operations) { std::forward<Body>(body)(operations); });
    } else {
        std::optional<Result> result;
        runTransaction([&](Operations& operations) { result.emplace(std::forward<Body>(body)(operations)); });
        return std::move(*result);
    }
}

}  // namespace nadrel
