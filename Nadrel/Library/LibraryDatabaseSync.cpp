// Sync runs, staging and the commit that replaces one server's catalogue.

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryDatabaseInternal.hpp"
#include "Nadrel/Library/LibrarySearchText.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <string_view>
#include <unordered_map>

namespace nadrel {
namespace {

using Clock = std::chrono::steady_clock;

// Goes through JSON text for both the staging payloads and the blob columns of server_albums, so a
// staged row can be read back with decodedPayload.
template <typename T>
std::vector<std::uint8_t> encodedBytes(const T& value) {
    return librarydb::bytesOf(json::dump(json::encode(value)));
}

// Reads back what encodedBytes wrote. The text view borrows the payload without copying it, so the
// bytes must stay alive until the value is decoded; the commit frees each payload only after that.
template <typename T>
T decodedPayload(const std::vector<std::uint8_t>& bytes, std::string_view what) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return json::decode<T>(json::parse(text), what);
}

// An absent format stays absent instead of becoming a JSON value, so its column ends up as NULL.
std::optional<std::vector<std::uint8_t>> encodedSourceFormat(const std::optional<AudioFormatFacts>& format) {
    if (!format) return std::nullopt;
    return encodedBytes(*format);
}

// Binds NULL explicitly when there is no value: SQLite itself keeps bindings across a reset, and a
// reused insert could otherwise carry the blob of the previous album.
void bindOptionalBlob(sqlite::Statement& statement, int index, const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (bytes) {
        statement.bindBlob(index, *bytes);
    } else {
        statement.bindNull(index);
    }
}

// The elapsed time is taken when this is called, so call it right after the phase ends. The counts
// are those the caller holds at that point: payloads before duplicates are dropped, or rows after.
void logCommitPhase(std::string_view phase, Clock::time_point start, std::size_t albums, std::size_t artists) {
    runtimeLog("performance", std::string(phase) + "=" + std::to_string(librarydb::elapsedMilliseconds(start)) +
                                  "ms albums=" + std::to_string(albums) + " artists=" + std::to_string(artists));
}

/// Keeps the last of the entries that share an id (all are of one server),
/// in their order; returns how many went. Offset paging over a library that
/// changes meanwhile lists an entry twice, and the catalogue holds each once.
template <typename Entry>
std::size_t keepLastOfEach(std::vector<Entry>& entries) {
    // The keys view the ids inside the entries, so no entry may be moved or reallocated while this
    // map is still looked up.
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(entries.size());
    // A later index overwrites an earlier one: for ids a, b, a the map ends as a=2, b=1.
    for (std::size_t index = 0; index < entries.size(); ++index)
        last.insert_or_assign(std::string_view(entries[index].id), index);
    // As many distinct ids as entries means there are no duplicates, and the vector is left
    // untouched.
    if (last.size() == entries.size()) return 0;
    // Marking by index brings back the input order, which the unordered map does not keep. For a,
    // b, a the marks are false, true, true.
    std::vector<bool> kept(entries.size(), false);
    for (const auto& [ignored, index] : last) kept[index] = true;
    last.clear();  // its keys view the entries about to move
    // Compacts in place. For a, b, a the b moves to slot 0 and the last a to slot 1, leaving write
    // at 2 and one entry dropped.
    std::size_t write = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!kept[index]) continue;
        // The check avoids moving an entry onto itself, which could leave its strings in an
        // unspecified state.
        if (write != index) entries[write] = std::move(entries[index]);
        ++write;
    }
    // Counted before the resize, which cuts off the tail of dropped and moved-from entries.
    const std::size_t dropped = entries.size() - write;
    entries.resize(write);
    return dropped;
}

// The committed-row writers, prepared once per operation and reset per row:
// a commit inserts tens of thousands of rows.
class CatalogWriter {
public:
    // The two catalogue inserts name no columns, so their values must follow the column order of
    // the tables: thirteen for an album, six for an artist. The artist's search row stores its
    // name as the title and leaves artist_name empty.
    explicit CatalogWriter(LibraryDatabase::Operations& operations)
        : album_(operations.prepare("INSERT INTO server_albums VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);")),
          albumText_(operations.prepare("INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) "
                                        "VALUES(?, ?, 'album', ?, ?);")),
          artist_(operations.prepare("INSERT INTO server_artists VALUES(?,?,?,?,?,?);")),
          artistText_(operations.prepare("INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) "
                                         "VALUES(?, ?, 'artist', ?, '');")) {}

    // Writes two rows, one in the catalogue and one in the search index. They stay in step only if
    // the caller runs this inside a transaction, since a failure of the second insert does not
    // undo the first here.
    void insert(const Album& album) {
        // Both encoded values live in locals until after run(), so the bound bytes stay valid for
        // the whole step.
        const auto genres = encodedBytes(album.genres);
        const auto sourceFormat = encodedSourceFormat(album.sourceFormat);
        std::optional<double> updatedAt;
        if (album.updatedAt) updatedAt = album.updatedAt->unixSeconds();
        try {
            album_.reset();
            // Fills parameters 1 to 6, which is why the single binds below start at 7. A new
            // column has to shift those numbers too.
            album_.bindAll(album.serverID, album.id, album.title, album.artistID, album.artistName,
                           album.year ? std::optional<std::int64_t>(*album.year) : std::nullopt);
            album_.bindBlob(7, genres);
            album_.bind(8, album.coverArtID);
            album_.bind(9, static_cast<std::int64_t>(album.songCount));
            album_.bind(10, album.duration);
            album_.bind(11, updatedAt);
            album_.bind(12, album.offlineManifestID);
            bindOptionalBlob(album_, 13, sourceFormat);
            album_.run();
            albumText_.reset();
            // The search row gets the output of searchIndexText, while server_albums keeps the
            // title and artist name as they came.
            albumText_
                .bindAll(album.serverID, album.id, searchtext::searchIndexText(album.title),
                         searchtext::searchIndexText(album.artistName))
                .run();
        } catch (const sqlite::SqliteError& error) {
            rethrowAsExecuteFailed(error);
        }
    }

    // Works like the album overload: a catalogue row, then a search row that carries the same
    // server and entity id so both can be deleted together by server.
    void insert(const Artist& artist) {
        try {
            artist_.reset();
            artist_
                .bindAll(artist.serverID, artist.id, artist.name, artist.sortName, artist.coverArtID,
                         static_cast<std::int64_t>(artist.albumCount))
                .run();
            artistText_.reset();
            artistText_.bindAll(artist.serverID, artist.id, searchtext::searchIndexText(artist.name)).run();
        } catch (const sqlite::SqliteError& error) {
            rethrowAsExecuteFailed(error);
        }
    }

private:
    // These stay prepared for the writer's lifetime, so a writer must not outlive the connection
    // its operations use.
    sqlite::Statement album_;
    sqlite::Statement albumText_;
    sqlite::Statement artist_;
    sqlite::Statement artistText_;
};

// A row deleted from a full-text table leaves its terms in the table's
// index, marked deleted, until its segments happen to be merged: a catalogue
// replaced by a much smaller one would keep the larger one's index for good.
// Merging every segment after the commit keeps the index at the size of the
// rows it holds. Its own transaction: the catalogue is committed whatever
// becomes of it, so a failure is only logged.
void compactSearchIndex(sqlite::Connection& db) noexcept {
    try {
        LibraryDatabase::Operations operations(db);
        // The insert into the column named like the table is the full-text module's command
        // syntax: it runs the merge and adds no row.
        librarydb::withinTransaction(operations, [&] {
            operations.execute("INSERT INTO server_library_fts(server_library_fts) VALUES('optimize');");
        });
    } catch (const std::exception& error) {
        runtimeLog("library", "search-index-merge=failed reason=" + std::string(error.what()));
    }
}

}  // namespace

// MARK: Operations

void LibraryDatabase::Operations::recoverInterruptedRuns() {
    // The rows must go before the state changes, because both deletes find their runs by the state
    // 'staging'. After the update they would match nothing and the staged rows would remain.
    execute("DELETE FROM staging_albums WHERE run_id IN (SELECT id FROM sync_runs WHERE state = 'staging');");
    execute("DELETE FROM staging_artists WHERE run_id IN (SELECT id FROM sync_runs WHERE state = 'staging');");
    execute("UPDATE sync_runs SET state='interrupted', updated_at=? WHERE state='staging';", librarydb::nowUnixSeconds());
}

// Uses the same order as recoverInterruptedRuns, for one run. The state condition in all three
// statements makes this do nothing to a run that is already committed or interrupted.
void LibraryDatabase::Operations::abandonSyncRun(const std::string& runID) {
    execute("DELETE FROM staging_albums WHERE run_id IN (SELECT id FROM sync_runs WHERE id=? AND state='staging');",
            runID);
    execute("DELETE FROM staging_artists WHERE run_id IN (SELECT id FROM sync_runs WHERE id=? AND state='staging');",
            runID);
    execute("UPDATE sync_runs SET state='interrupted', updated_at=? WHERE id=? AND state='staging';",
            librarydb::nowUnixSeconds(), runID);
}

void LibraryDatabase::Operations::stagePage(const std::vector<Album>& albums, const std::vector<Artist>& artists,
                                            const std::string& runID, std::int64_t checkpoint) {
    // Both statements are prepared once per page and reset for each row by the lambda below.
    sqlite::Statement albumRow = prepare("INSERT INTO staging_albums(run_id,payload) VALUES(?,?);");
    sqlite::Statement artistRow = prepare("INSERT INTO staging_artists(run_id,payload) VALUES(?,?);");
    const auto stage = [&runID](sqlite::Statement& statement, const std::vector<std::uint8_t>& payload) {
        try {
            statement.reset();
            statement.bind(1, runID).bindBlob(2, payload).run();
        } catch (const sqlite::SqliteError& error) {
            rethrowAsExecuteFailed(error);
        }
    };
    // Rows go in list order, which the commit relies on: it reads them by ascending id and lets
    // the later of two equal entries win.
    for (const auto& album : albums) stage(albumRow, encodedBytes(album));
    for (const auto& artist : artists) stage(artistRow, encodedBytes(artist));
    // The checkpoint is written after the rows, in the caller's transaction, so a stored
    // checkpoint does not run ahead of the rows it stands for.
    execute("UPDATE sync_runs SET checkpoint=?, updated_at=? WHERE id=?;", checkpoint, librarydb::nowUnixSeconds(),
            runID);
}

// The SQL must take the run id as its only parameter and select the payload as its first column. A
// run with no staged rows gives an empty list.
std::vector<std::vector<std::uint8_t>> LibraryDatabase::Operations::stagedPayloads(std::string_view sql,
                                                                                  const std::string& runID) {
    sqlite::Statement statement = prepare(sql);
    statement.bind(1, runID);
    std::vector<std::vector<std::uint8_t>> payloads;
    while (librarydb::stepRow(statement)) payloads.push_back(statement.blob(0));
    return payloads;
}

// Tells two cases apart: an unknown run throws, while a run begun without a server gives nullopt.
std::optional<std::string> LibraryDatabase::Operations::serverIDForRun(const std::string& runID) {
    sqlite::Statement statement = prepare("SELECT server_id FROM sync_runs WHERE id=?;");
    statement.bind(1, runID);
    if (!librarydb::stepRow(statement)) throw DatabaseError::corruptSnapshot("unknown sync run");
    return statement.optionalText(0);
}

// Must run inside a transaction, or a failing insert would leave the servers with a partly filled
// catalogue. Entries must already be unique by id, as commitStagedCatalog ensures. A target server
// without entries ends up empty.
void LibraryDatabase::Operations::replaceServerCatalog(const std::set<std::string>& targetServers,
                                                       const std::vector<Album>& albums,
                                                       const std::vector<Artist>& artists, const std::string& runID) {
    for (const auto& server : targetServers) {
        execute("DELETE FROM server_albums WHERE server_id=?;", server);
        execute("DELETE FROM server_artists WHERE server_id=?;", server);
        execute("DELETE FROM server_library_fts WHERE server_id=?;", server);
    }
    CatalogWriter writer(*this);
    for (const auto& album : albums) writer.insert(album);
    for (const auto& artist : artists) writer.insert(artist);
    // The staged rows have served their purpose and go in the same transaction that marks the run
    // committed, so a rollback brings back both the rows and the 'staging' state.
    execute("DELETE FROM staging_albums WHERE run_id=?;", runID);
    execute("DELETE FROM staging_artists WHERE run_id=?;", runID);
    execute("UPDATE sync_runs SET state='committed', updated_at=? WHERE id=?;", librarydb::nowUnixSeconds(), runID);
}

// Prepares all four statements for a single row. For many rows, share one CatalogWriter as
// replaceServerCatalog does.
void LibraryDatabase::Operations::insertAlbum(const Album& album) { CatalogWriter(*this).insert(album); }

void LibraryDatabase::Operations::insertArtist(const Artist& artist) { CatalogWriter(*this).insert(artist); }

// Goes further than a catalogue replacement: play history, the tracks, albums and artists tables
// and the server's sync runs go as well. A commit still under way for one of those runs then stops
// with "unknown sync run".
void LibraryDatabase::Operations::deleteServerData(const std::string& serverID) {
    for (const char* sql : {"DELETE FROM server_albums WHERE server_id=?;", "DELETE FROM server_artists WHERE server_id=?;",
                            "DELETE FROM server_library_fts WHERE server_id=?;",
                            "DELETE FROM server_album_play_history WHERE server_id=?;",
                            "DELETE FROM tracks WHERE server_id=?;", "DELETE FROM albums WHERE server_id=?;",
                            "DELETE FROM artists WHERE server_id=?;", "DELETE FROM sync_runs WHERE server_id=?;"})
        execute(sql, serverID);
}

// MARK: LibraryDatabase

std::string LibraryDatabase::beginSyncRun(const std::optional<std::string>& serverID) {
    enter();
    MutexLock lock(mutex_);
    Operations operations(connection());
    const std::string runID = Uuid::random().toString();
    const double now = librarydb::nowUnixSeconds();
    // Without a server the column holds NULL, and commitStagedCatalog then takes the server from
    // the staged rows. The state 'staging' is what the commit, abandon and recovery steps look
    // for.
    operations.execute(
        "INSERT INTO sync_runs(id,server_id,state,checkpoint,started_at,updated_at) VALUES(?, ?, 'staging', 0, ?, ?);",
        runID, serverID, now, now);
    return runID;
}

void LibraryDatabase::recoverInterruptedRuns() {
    transaction([](Operations& operations) { operations.recoverInterruptedRuns(); });
}

void LibraryDatabase::stagePage(const std::vector<Album>& albums, const std::vector<Artist>& artists,
                                const std::string& runID, std::int64_t checkpoint) {
    // One transaction per page: either the whole page and its checkpoint are stored, or neither
    // is.
    transaction([&](Operations& operations) { operations.stagePage(albums, artists, runID, checkpoint); });
}

void LibraryDatabase::abandonSyncRun(const std::string& runID) {
    // The deletes are complete before space is reclaimed, and the mutex is taken only for that
    // second step.
    transaction([&](Operations& operations) { operations.abandonSyncRun(runID); });
    MutexLock lock(mutex_);
    reclaimSpace();
}

void LibraryDatabase::deleteServerData(const std::string& serverID) {
    transaction([&](Operations& operations) { operations.deleteServerData(serverID); });
}

// Works in three steps: copy the payloads out under the mutex, decode and check them without it,
// then take it again to verify the run and swap the catalogue in one transaction. Returns the
// albums as committed, without duplicates. A failure before or within the transaction leaves the
// old catalogue and the staged rows as they were.
std::vector<Album> LibraryDatabase::commitStagedCatalog(const std::string& runID) {
    enter();
    const bool verbose = isVerboseDiagnosticsEnabled();

    // Read on the writing connection, so the catalogue reads never wait for
    // it; the decoding keeps no writer waiting.
    const auto readStart = Clock::now();
    // Declared outside the block so they outlive the lock, which ends with it.
    std::vector<std::vector<std::uint8_t>> albumPayloads;
    std::vector<std::vector<std::uint8_t>> artistPayloads;
    {
        MutexLock lock(mutex_);
        Operations operations(connection());
        // In staging order: of an entry staged twice, the later row wins.
        albumPayloads =
            operations.stagedPayloads("SELECT payload FROM staging_albums WHERE run_id=? ORDER BY id;", runID);
        artistPayloads =
            operations.stagedPayloads("SELECT payload FROM staging_artists WHERE run_id=? ORDER BY id;", runID);
    }
    if (verbose) logCommitPhase("commit-staging-read", readStart, albumPayloads.size(), artistPayloads.size());

    // Decoding happens before the write lock is taken; a payload that does
    // not decode stops the commit with nothing written.
    const auto decodeStart = Clock::now();
    // Each payload goes as soon as it is decoded: a library of long names
    // would otherwise be held twice, as its payloads and as its values.
    std::vector<Album> albums;
    albums.reserve(albumPayloads.size());
    for (auto& payload : albumPayloads) {
        albums.push_back(decodedPayload<Album>(payload, "staged album"));
        // Swapping with an empty temporary releases the buffer at once; clear() would keep its
        // capacity.
        std::vector<std::uint8_t>().swap(payload);
    }
    albumPayloads = {};
    std::vector<Artist> artists;
    artists.reserve(artistPayloads.size());
    for (auto& payload : artistPayloads) {
        artists.push_back(decodedPayload<Artist>(payload, "staged artist"));
        std::vector<std::uint8_t>().swap(payload);
    }
    artistPayloads = {};
    if (verbose) logCommitPhase("commit-payload-decode", decodeStart, albums.size(), artists.size());

    std::set<std::string> stagedServers;
    for (const auto& album : albums) stagedServers.insert(album.serverID);
    for (const auto& artist : artists) stagedServers.insert(artist.serverID);
    // A run may hold rows of one server at most: albums of A with artists of B give a set of two
    // and stop here.
    if (stagedServers.size() >= 2) throw DatabaseError::corruptSnapshot("staged rows of several servers");

    // Has to follow the single-server check, since entries are compared by id alone and two
    // servers may use the same id.
    const std::size_t droppedAlbums = keepLastOfEach(albums);
    const std::size_t droppedArtists = keepLastOfEach(artists);
    if (droppedAlbums > 0 || droppedArtists > 0)
        runtimeLog("sync", "generation=" + runID + " duplicates-dropped albums=" + std::to_string(droppedAlbums) +
                               " artists=" + std::to_string(droppedArtists));

    // Held from here until the return, so the index merge and the space reclaiming below also run
    // under it.
    MutexLock lock(mutex_);
    Operations operations(connection());
    const std::optional<std::string> runServer = operations.serverIDForRun(runID);
    // The set holds at most one server by now, so its first element is the only one to compare.
    if (runServer && !stagedServers.empty() && *stagedServers.begin() != *runServer)
        throw DatabaseError::corruptSnapshot("staged rows of another server");
    // Adding the run's own server matters when nothing was staged: for a run of server S the
    // targets are then {S} and its catalogue is emptied. With neither a run server nor staged rows
    // the set is empty and nothing is deleted.
    std::set<std::string> targets = stagedServers;
    if (runServer) targets.insert(*runServer);

    const auto transactionStart = Clock::now();
    librarydb::withinTransaction(operations, [&] {
        // A newer sync may have declared this run interrupted and emptied it
        // since it was read (the payloads were read without the actor's
        // lock); committing it now would publish a partial library. Checked
        // under the write lock, so nothing changes it after.
        sqlite::Statement state = operations.prepare("SELECT state FROM sync_runs WHERE id=?;");
        state.bind(1, runID);
        if (!librarydb::stepRow(state)) throw DatabaseError::corruptSnapshot("unknown sync run");
        if (state.text(0) != "staging")
            throw DatabaseError::corruptSnapshot("sync run is " + state.text(0) + ", not staging");
        // An exception from here or from the checks above leaves through withinTransaction, so the
        // deletes and inserts take effect together or not at all.
        operations.replaceServerCatalog(targets, albums, artists, runID);
    });
    if (verbose) logCommitPhase("commit-catalog-transaction", transactionStart, albums.size(), artists.size());
    compactSearchIndex(connection());
    reclaimSpace();
    return albums;
}

}  // namespace nadrel
