// Catalogue reads, full-text search, play history and the track-list cache.

#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryDatabaseInternal.hpp"
#include "Nadrel/Library/LibrarySearchText.hpp"
#include "Platform/Json/JsonCoding.hpp"

namespace nadrel {
namespace {

// Reads the column as a blob and parses its bytes as JSON text. The string view only points into
// `bytes`, so the vector has to stay alive until decoding is done. `what` is handed on to the
// decoder along with the parsed value.
template <typename T>
T decodedColumn(const sqlite::Statement& row, int column, std::string_view what) {
    const std::vector<std::uint8_t> bytes = row.blob(column);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return json::decode<T>(json::parse(text), what);
}

// NULL stands for a track or album without a source format and is handled here, before the JSON
// parser sees it. Genres have no such check in albumFromRow and are always decoded.
std::optional<AudioFormatFacts> sourceFormatColumn(const sqlite::Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return decodedColumn<AudioFormatFacts>(row, column, "source format");
}

// Year, song, album, disc and track numbers are stored as 64-bit integers and
// read back as 32-bit values, as SQLite's 32-bit accessor does.
std::int32_t int32Column(const sqlite::Statement& row, int column) {
    // Keeps the low 32 bits instead of clamping: a stored 4294967297 (2^32 + 1) comes back as 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row.int64(column)));
}

// Joins the terms so that an entry must match all of them: "a" and "b" give "a AND b". Terms go in
// unchanged, so they must already be valid match syntax. An empty list would give an empty
// expression; both callers return before that.
std::string matchExpression(const std::vector<std::string>& terms) {
    std::string expression;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) expression += " AND ";
        expression += terms[i];
    }
    return expression;
}

// Positions follow the column order of server_artists, because the queries select `*` or `a.*`. A
// column inserted or moved in that table shifts what is read here without any SQL error.
Artist artistFromRow(const sqlite::Statement& row) {
    Artist artist;
    artist.serverID = row.text(0);
    artist.id = row.text(1);
    artist.name = row.text(2);
    artist.sortName = row.optionalText(3);
    artist.coverArtID = row.optionalText(4);
    artist.albumCount = int32Column(row, 5);
    return artist;
}

// Expects a statement with its parameters already bound. One row that fails to step or decode
// throws away the whole list, so callers get all the rows or an exception.
std::vector<Album> readAlbums(sqlite::Statement& statement) {
    std::vector<Album> albums;
    while (librarydb::stepRow(statement)) albums.push_back(LibraryDatabase::albumFromRow(statement));
    return albums;
}

}  // namespace

// Every album query here selects only the columns of server_albums, even when it joins another
// table, so these fixed positions hold for all of them.
Album LibraryDatabase::albumFromRow(const sqlite::Statement& row) {
    Album album;
    album.genres = decodedColumn<std::vector<std::string>>(row, 6, "genres");
    album.sourceFormat = sourceFormatColumn(row, 12);
    album.serverID = row.text(0);
    album.id = row.text(1);
    album.title = row.text(2);
    album.artistID = row.optionalText(3);
    album.artistName = row.text(4);
    // A NULL year leaves the field unset, which keeps an unknown year distinct from a stored 0.
    if (!row.isNull(5)) album.year = int32Column(row, 5);
    album.coverArtID = row.optionalText(7);
    album.songCount = int32Column(row, 8);
    album.duration = row.optionalReal(9);
    if (const auto updatedAt = row.optionalReal(10)) album.updatedAt = Date::fromUnixSeconds(*updatedAt);
    album.offlineManifestID = row.optionalText(11);
    return album;
}

// MARK: Operations

std::vector<Album> LibraryDatabase::Operations::albums(const std::optional<std::string>& searchText,
                                                       const std::optional<std::string>& serverID,
                                                       std::optional<std::int64_t> limit, std::int64_t offset) {
    // Plain listing. `limit` and `offset` take effect only in the search branch below.
    if (!searchText) {
        std::string sql = "SELECT * FROM server_albums";
        if (serverID) sql += " WHERE server_id=?";
        sql += " ORDER BY artist_name, year, title;";
        sqlite::Statement statement = prepare(sql);
        if (serverID) statement.bind(1, *serverID);
        return readAlbums(statement);
    }
    // The search index holds albums and artists in one table, so the query filters on kind besides
    // joining on server and identifier. Without that filter, an artist's entry could pull in an
    // album that has the same identifier.
    const std::vector<std::string> terms = searchtext::ftsMatchQuery(*searchText);
    // Text without a searchable term finds nothing rather than falling back to the full listing.
    // The public method checks this too, but a transaction body calls this one directly.
    if (terms.empty()) return {};
    // The identifier is the last tie-break, so pages never overlap or skip.
    std::string sql =
        "SELECT a.* FROM server_albums a JOIN server_library_fts f ON a.server_id=f.server_id AND a.id=f.entity_id "
        "WHERE f.kind='album' AND server_library_fts MATCH ?";
    if (serverID) sql += " AND a.server_id=?";
    sql += " ORDER BY rank, a.artist_name, a.year, a.title, a.id";
    if (limit) sql += " LIMIT ? OFFSET ?";
    sqlite::Statement statement = prepare(sql);
    // Placeholders exist only for the clauses appended above, so positions are counted while
    // binding, in the same order. With a server and a limit they are match 1, server 2, limit 3,
    // offset 4; without a server, limit moves to 2 and offset to 3. A new clause must be added at
    // the same place in both sequences.
    int index = 0;
    statement.bind(++index, matchExpression(terms));
    if (serverID) statement.bind(++index, *serverID);
    if (limit) {
        statement.bind(++index, *limit);
        statement.bind(++index, offset);
    }
    return readAlbums(statement);
}

// All parameters are text here, so they are collected in placeholder order and bound in one loop:
// the match expression first when searching, then the server.
std::vector<Artist> LibraryDatabase::Operations::artists(const std::optional<std::string>& searchText,
                                                         const std::optional<std::string>& serverID) {
    std::string sql;
    std::vector<std::string> bindings;
    if (!searchText) {
        sql = "SELECT * FROM server_artists";
        if (serverID) sql += " WHERE server_id=?";
        // An artist without a sort name is filed under its name; ordering by sort_name alone would
        // put all of these first, as SQLite sorts NULL lowest.
        sql += " ORDER BY COALESCE(sort_name,name), name;";
    } else {
        const std::vector<std::string> terms = searchtext::ftsMatchQuery(*searchText);
        if (terms.empty()) return {};
        sql = "SELECT a.* FROM server_artists a JOIN server_library_fts f ON a.server_id=f.server_id AND "
              "a.id=f.entity_id WHERE f.kind='artist' AND server_library_fts MATCH ?";
        if (serverID) sql += " AND a.server_id=?";
        sql += " ORDER BY rank, a.sort_name, a.name, a.id;";
        bindings.push_back(matchExpression(terms));
    }
    if (serverID) bindings.push_back(*serverID);
    sqlite::Statement statement = prepare(sql);
    for (std::size_t i = 0; i < bindings.size(); ++i) statement.bind(static_cast<int>(i + 1), bindings[i]);
    std::vector<Artist> artists;
    while (librarydb::stepRow(statement)) artists.push_back(artistFromRow(statement));
    return artists;
}

// The inner join leaves out albums never played as well as history entries whose album is no
// longer in the catalogue. The limit counts joined rows, so such entries do not use up places.
std::vector<Album> LibraryDatabase::Operations::recentlyPlayedAlbums(const std::string& serverID,
                                                                     std::int64_t limit) {
    sqlite::Statement statement =
        prepare("SELECT a.* FROM server_albums a JOIN server_album_play_history p ON a.server_id=p.server_id AND "
                "a.id=p.album_id WHERE a.server_id=? ORDER BY p.last_played_at DESC LIMIT ?;");
    statement.bindAll(serverID, limit);
    return readAlbums(statement);
}

// Keeps one row per server and album: a repeated play overwrites the time, so only the latest is
// known, not how often. The conflict clause relies on a unique key over exactly these two columns.
void LibraryDatabase::Operations::recordAlbumPlayed(const std::string& albumID, const std::string& serverID) {
    execute("INSERT INTO server_album_play_history(server_id,album_id,last_played_at) VALUES(?,?,?) "
            "ON CONFLICT(server_id,album_id) DO UPDATE SET last_played_at=excluded.last_played_at;",
            serverID, albumID, librarydb::nowUnixSeconds());
}

// The columns are named, so positions follow this SELECT and not the table. An empty result does
// not tell an album that was never cached from one cached with an empty list.
std::vector<Track> LibraryDatabase::Operations::tracks(const std::string& albumID, const std::string& serverID) {
    sqlite::Statement statement =
        prepare("SELECT id, album_id, server_id, title, disc_number, track_number, duration, source_format_json "
                "FROM tracks WHERE album_id=? AND server_id=? ORDER BY disc_number, track_number, title;");
    statement.bindAll(albumID, serverID);
    std::vector<Track> tracks;
    while (librarydb::stepRow(statement)) {
        Track track;
        track.id = statement.text(0);
        track.albumID = statement.text(1);
        track.serverID = statement.text(2);
        track.title = statement.text(3);
        track.discNumber = int32Column(statement, 4);
        track.trackNumber = int32Column(statement, 5);
        track.duration = statement.optionalReal(6);
        track.sourceFormat = sourceFormatColumn(statement, 7);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Opens no transaction itself, so the caller must provide one: otherwise a failing insert would
// leave the old list deleted and the new one partly written. Rows are filed under the `albumID`
// and `serverID` arguments, not under the identifiers inside each track.
void LibraryDatabase::Operations::replaceAlbumTracks(const std::vector<Track>& tracks, const std::string& albumID,
                                                     const std::string& serverID) {
    execute("DELETE FROM tracks WHERE album_id=? AND server_id=?;", albumID, serverID);
    if (tracks.empty()) return;
    // The table is a cache keyed by (server, track): a track the server has
    // moved to another album replaces its old row instead of failing on the
    // key, which would keep this album's list from ever being cached.
    sqlite::Statement insert =
        prepare("INSERT OR REPLACE INTO tracks(server_id,id,album_id,title,disc_number,track_number,duration,"
                "source_format_json,cached_at) VALUES(?,?,?,?,?,?,?,?,?);");
    for (const auto& track : tracks) {
        std::optional<std::vector<std::uint8_t>> sourceFormat;
        if (track.sourceFormat) sourceFormat = librarydb::bytesOf(json::dump(json::encode(*track.sourceFormat)));
        try {
            // One prepared statement serves all tracks, and SQLite refuses new bindings on a
            // statement that has been stepped until it is reset.
            insert.reset();
            // Fills positions 1 to 7 in the order of the INSERT's column list; 8 and 9 follow
            // separately.
            insert.bindAll(serverID, track.id, albumID, track.title, static_cast<std::int64_t>(track.discNumber),
                           static_cast<std::int64_t>(track.trackNumber), track.duration);
            if (sourceFormat) {
                insert.bindBlob(8, *sourceFormat);
            } else {
                // SQLite keeps bindings across a reset, so NULL is bound explicitly; otherwise a
                // track without a format could inherit that of the track before it.
                insert.bindNull(8);
            }
            insert.bind(9, librarydb::nowUnixSeconds());
            insert.run();
        } catch (const sqlite::SqliteError& error) {
            rethrowAsExecuteFailed(error);
        }
    }
}

// MARK: LibraryDatabase

std::vector<Album> LibraryDatabase::albums(const std::optional<std::string>& searchText,
                                           const std::optional<std::string>& serverID,
                                           std::optional<std::int64_t> limit, std::int64_t offset) {
    // Nothing searchable runs no statement at all.
    if (searchText && searchtext::ftsMatchQuery(*searchText).empty()) return {};
    // The check above comes first, so unsearchable text returns an empty list even while the
    // database is closed.
    enter();
    // Held until the rows are copied into the returned vector, so no statement on the shared
    // reader outlives the lock.
    MutexLock lock(readMutex_);
    return Operations(readConnection()).albums(searchText, serverID, limit, offset);
}

std::vector<Artist> LibraryDatabase::artists(const std::optional<std::string>& searchText,
                                             const std::optional<std::string>& serverID) {
    if (searchText && searchtext::ftsMatchQuery(*searchText).empty()) return {};
    enter();
    MutexLock lock(readMutex_);
    return Operations(readConnection()).artists(searchText, serverID);
}

std::vector<Album> LibraryDatabase::recentlyPlayedAlbums(const std::string& serverID, std::int64_t limit) {
    enter();
    MutexLock lock(readMutex_);
    return Operations(readConnection()).recentlyPlayedAlbums(serverID, limit);
}

void LibraryDatabase::recordAlbumPlayed(const std::string& albumID, const std::string& serverID) {
    // Has to precede the lock: a transaction body's thread already holds mutex_, and locking it
    // again there would deadlock instead of raising the error.
    enter();
    MutexLock lock(mutex_);
    // A single statement is atomic in SQLite by itself, so no explicit transaction is needed.
    Operations(connection()).recordAlbumPlayed(albumID, serverID);
}

std::vector<Track> LibraryDatabase::tracks(const std::string& albumID, const std::string& serverID) {
    enter();
    MutexLock lock(readMutex_);
    // While a list is being replaced, this sees the old one until the commit, never the gap
    // between the delete and the inserts.
    return Operations(readConnection()).tracks(albumID, serverID);
}

void LibraryDatabase::replaceAlbumTracks(const std::vector<Track>& tracks, const std::string& albumID,
                                         const std::string& serverID) {
    // The transaction joins the delete and the inserts, so a failure at any track brings the
    // previous list back.
    transaction([&](Operations& operations) { operations.replaceAlbumTracks(tracks, albumID, serverID); });
}

}  // namespace nadrel
