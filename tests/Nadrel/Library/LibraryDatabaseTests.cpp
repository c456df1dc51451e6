/*
 * Exercises the library database against real SQLite files: first open, index rebuild, migrations,
 * transactions, quarantine of damaged files and error reporting. Many tests prepare a file by
 * closing the database or by writing the file with other tools, then open it and compare the log
 * lines, the rows seen by a second connection and the files left in the folder. Captures start
 * just before the step under test, because the line counts they check are exact. The inner scopes
 * matter: they close one database or connection before the next step touches its file.
 */
#include "tests/Nadrel/Library/LibraryDatabaseTestSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include <unistd.h>

namespace nadrel {
namespace {

using testing::commitCatalog;
using testing::countRows;
using testing::LibraryDatabaseTest;
using testing::makeAlbum;
using testing::makeArtist;
using Error = LibraryDatabase::DatabaseError;

// Reads the schema from the file itself through a separate connection, so the result reflects what
// was committed to disk.
std::set<std::string> tableNames(const std::filesystem::path& file) {
    sqlite::Connection db(file);
    auto statement = db.prepare("SELECT name FROM sqlite_master WHERE type='table';");
    std::set<std::string> names;
    while (statement.step()) names.insert(statement.text(0));
    return names;
}

// Collects the files a quarantine left in the folder. The default prefix finds library files; pass
// "knowledge.corrupt." for the knowledge store's.
std::vector<std::filesystem::path> setAsideFiles(const std::filesystem::path& folder,
                                                 const std::string& prefix = "library.corrupt.") {
    // prefix + an upper-case UUID + ".sqlite"
    const std::string suffix = ".sqlite";
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        // For a library file of 59 characters this leaves 59 - 16 - 7 = 36, the length of a UUID.
        // In "library.corrupt.sqlite" prefix and suffix share a dot, so the length wraps round and
        // substr returns the rest, "sqlite", which the UUID check then rejects.
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const auto uuid = Uuid::parse(middle);
        // Comparing with toString pins the exact spelling: a name that parses but is written in
        // another letter case is not counted.
        if (uuid && uuid->toString() == middle) found.push_back(entry.path());
    }
    return found;
}

TEST_F(LibraryDatabaseTest, FirstOpenCreatesEverythingAndLogsOneRebuildSecondOpenLogsNothing) {
    // Neither of the two levels exists yet, so the constructor has to create the whole path.
    const auto folder = folder_ / "nested/Nadrel";
    {
        log::ScopedCapture capture;
        LibraryDatabase db(folder);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("[search] index-rebuilt version=1 albums=0 artists=0 readMs=")) << lines[0];
        // Timings differ from run to run, so only the keys are checked. The leading space and the
        // equals sign keep a key from matching inside a longer one.
        for (const char* key : {" termsMs=", " insertMs=", " commitMs=", " totalMs="})
            EXPECT_NE(lines[0].find(key), std::string::npos) << key;
        EXPECT_EQ(db.path(), folder / "library.sqlite");
        EXPECT_EQ(db.knowledgePath(), folder / "knowledge.sqlite");
        ASSERT_NE(db.knowledgeStore(), nullptr);
        EXPECT_EQ(db.knowledgeStore()->path(), db.knowledgePath());
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "library.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(folder / "knowledge.sqlite"));
    const auto tables = tableNames(folder / "library.sqlite");
    for (const char* name : {"schema_migrations", "sync_runs", "albums", "artists", "library_fts", "staging_albums",
                             "staging_artists", "album_play_history", "tracks", "server_albums", "server_artists",
                             "server_library_fts", "server_album_play_history", "library_metadata"})
        EXPECT_TRUE(tables.contains(name)) << name;
    // A missing migration in the range lowers the count below 6. Version 7, the track index, is
    // checked in the last test.
    EXPECT_EQ(countRows(folder / "library.sqlite",
                        "SELECT COUNT(*) FROM schema_migrations WHERE version BETWEEN 1 AND 6;"),
              6);
    EXPECT_EQ(countRows(folder / "library.sqlite",
                        "SELECT COUNT(*) FROM library_metadata WHERE key='search.index.version' AND value='1';"),
              1);

    // The version stored by the first open equals the current one, so the second open has no
    // reason to rebuild and stays silent.
    log::ScopedCapture capture;
    LibraryDatabase reopened(folder);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LibraryDatabaseTest, StaleMarkerRebuildsTheSearchIndexAcrossServers) {
    {
        LibraryDatabase db(folder_.path());
        // Both servers use the album id "a1" on purpose: the rebuild must keep the two apart and
        // report albums=2, not 1.
        commitCatalog(db, "s1", {makeAlbum("s1", "a1", "Blue Train", "Coltrane")}, {makeArtist("s1", "r1", "Coltrane")});
        commitCatalog(db, "s2", {makeAlbum("s2", "a1", "Blue Lines", "Massive Attack")}, {});
    }
    {
        sqlite::Connection raw(folder_ / "library.sqlite");
        // Both statements are needed. The value '0' differs from version 1 and triggers the
        // rebuild, while the emptied table proves that later search hits come from the rebuilt
        // index and not from old entries. The UPDATE has no WHERE, so it changes every metadata
        // row.
        raw.execute("DELETE FROM server_library_fts; UPDATE library_metadata SET value='0';");
    }
    log::ScopedCapture capture;
    LibraryDatabase db(folder_.path());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].starts_with("[search] index-rebuilt version=1 albums=2 artists=1 "));
    // Without a server filter "blue" finds one title on each server. The next search covers the
    // prefix case, "colt" for "Coltrane", limited to one server.
    EXPECT_EQ(db.albums("blue", std::nullopt).size(), 2u);
    EXPECT_EQ(testing::idsOf(db.artists("colt", "s1")), std::vector<std::string>{"r1"});
    // Selects the stored version itself rather than a count; SQLite converts the text '1' to the
    // number 1.
    EXPECT_EQ(countRows(db.path(), "SELECT value FROM library_metadata WHERE key='search.index.version';"), 1);
}

TEST_F(LibraryDatabaseTest, OlderFileGainsTheRunServerColumnKeepingRows) {
    {
        // The table must exist in its older shape, without server_id, before the database first
        // opens the file.
        sqlite::Connection raw(folder_ / "library.sqlite");
        raw.execute("CREATE TABLE sync_runs(id TEXT PRIMARY KEY, state TEXT NOT NULL, checkpoint INTEGER NOT NULL "
                    "DEFAULT 0, started_at REAL NOT NULL, updated_at REAL NOT NULL);"
                    "INSERT INTO sync_runs VALUES('old', 'committed', 3, 1, 2);");
    }
    LibraryDatabase db(folder_.path());
    // One query covers three things: it cannot be prepared if the column is missing, and it counts
    // 0 if the row was lost or was given a server.
    EXPECT_EQ(countRows(db.path(), "SELECT COUNT(*) FROM sync_runs WHERE id='old' AND server_id IS NULL;"), 1);
}

TEST_F(LibraryDatabaseTest, TransactionRollsBackAndRaisesTheBodysError) {
    LibraryDatabase db(folder_.path());
    // A type local to this test shows that the body's own exception comes out unchanged. Wrapping
    // it in a DatabaseError would fail the check.
    struct BodyFailure : std::runtime_error {
        BodyFailure() : std::runtime_error("body") {}
    };
    EXPECT_THROW(db.transaction([](LibraryDatabase::Operations& operations) {
        operations.recordAlbumPlayed("a1", "s1");
        operations.deleteServerData("s2");
        throw BodyFailure();
    }),
                 BodyFailure);
    // The play was recorded before the throw, so 0 rows means that the earlier write was undone
    // too.
    EXPECT_EQ(countRows(db.path(), "SELECT COUNT(*) FROM server_album_play_history;"), 0);

    // A statement failure inside the body reaches the caller as executeFailed.
    try {
        db.transaction([](LibraryDatabase::Operations& operations) {
            operations.recordAlbumPlayed("a1", "s1");
            operations.execute("INSERT INTO no_such_table VALUES(1);");
        });
        FAIL() << "expected executeFailed";
    } catch (const Error& error) {
        // The kind, SQLite's message and its result code all have to survive the way out of the
        // transaction.
        EXPECT_EQ(error.kind(), Error::Case::executeFailed);
        EXPECT_NE(error.message().find("no_such_table"), std::string::npos);
        EXPECT_TRUE(error.sqliteCode().has_value());
    }
    EXPECT_EQ(countRows(db.path(), "SELECT COUNT(*) FROM server_album_play_history;"), 0);

    // Calling the actor from its own transaction fails instead of deadlocking.
    EXPECT_THROW(db.transaction([&](LibraryDatabase::Operations&) { db.albums(std::nullopt, std::nullopt); }),
                 std::logic_error);
    // The value returned by the body becomes the result of transaction. This call also shows that
    // the failures above left the database able to start and commit a new one.
    const int result = db.transaction([](LibraryDatabase::Operations& operations) {
        operations.recordAlbumPlayed("a1", "s1");
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(countRows(db.path(), "SELECT COUNT(*) FROM server_album_play_history;"), 1);
}

TEST_F(LibraryDatabaseTest, QuarantineSetsTheFileAsideAndStartsOver) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", {makeAlbum("s1", "a1", "Kind of Blue", "Miles Davis")}, {});
    // Without a write-ahead log on disk at this point, the later check that none lies beside the
    // set-aside file would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(folder_ / "library.sqlite-wal"));
    const auto oldStore = db.knowledgeStore();
    // One generation marks the old store: after the quarantine the new store must count 0 and the
    // set-aside file 1.
    oldStore->beginGeneration(2);
    ASSERT_EQ(oldStore->generationCount(), 1);

    log::ScopedCapture capture;
    db.quarantineAndReopen();
    ASSERT_NE(db.knowledgeStore(), oldStore);
    EXPECT_EQ(db.knowledgeStore()->generationCount(), 0);
    const auto setAside = setAsideFiles(folder_.path());
    ASSERT_EQ(setAside.size(), 1u);
    // The user's tag knowledge is kept whole beside it, not deleted.
    const auto knowledgeAside = setAsideFiles(folder_.path(), "knowledge.corrupt.");
    ASSERT_EQ(knowledgeAside.size(), 1u);
    // Opening the moved file as a store proves that it is still usable, not merely present.
    EXPECT_EQ(knowledge::MusicKnowledgeSQLiteStore(knowledgeAside[0]).generationCount(), 1);
    const auto logged = capture.sink().linesContaining("[library] quarantine knowledge-set-aside file=");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(knowledgeAside[0].filename().string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(setAside[0].string() + "-wal"));
    EXPECT_TRUE(db.albums(std::nullopt, std::nullopt).empty());
    // The new file goes through every migration again, which leaves one row for each of versions 1
    // to 7.
    EXPECT_EQ(countRows(db.path(), "SELECT COUNT(*) FROM schema_migrations;"), 7);
    // The set-aside file is kept whole; nothing of the database deletes it.
    db.quarantineAndReopen();
    // Each quarantine takes a new UUID for the name, so the second file lands beside the first
    // instead of replacing it.
    EXPECT_EQ(setAsideFiles(folder_.path()).size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(setAside[0]));

    // No file on disk: nothing to move, the index is still recreated.
    std::filesystem::remove(db.path());
    db.quarantineAndReopen();
    EXPECT_EQ(setAsideFiles(folder_.path()).size(), 2u);
    // A commit followed by a search shows that the recreated index takes writes and answers
    // queries.
    commitCatalog(db, "s1", {makeAlbum("s1", "a2", "Nefertiti", "Miles Davis")}, {});
    EXPECT_EQ(db.albums("nefertiti", "s1").size(), 1u);
}

TEST_F(LibraryDatabaseTest, OperationsAfterAFailedReopenRaiseUntilAReopenSucceeds) {
    const auto folder = folder_ / "library";
    LibraryDatabase db(folder);
    // Removing the folder makes the reopen fail: unlike the constructor, quarantineAndReopen does
    // not create a missing folder.
    std::filesystem::remove_all(folder);
    try {
        db.quarantineAndReopen();
        FAIL() << "expected openFailed";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::openFailed);
        // For a failed open the message is the path of the database file, not SQLite's text.
        EXPECT_EQ(error.message(), (folder / "library.sqlite").string());
        EXPECT_FALSE(error.isCorruption());
    }
    try {
        db.albums(std::nullopt, std::nullopt);
        FAIL() << "expected openFailed";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::openFailed);
    }
    EXPECT_THROW(db.beginSyncRun("s1"), Error);
    // The body is empty, so the error can only come from the transaction itself.
    EXPECT_THROW(db.transaction([](LibraryDatabase::Operations&) {}), Error);

    // Once the folder is back, the same object recovers through another reopen; no new
    // LibraryDatabase is needed.
    std::filesystem::create_directories(folder);
    db.quarantineAndReopen();
    EXPECT_TRUE(db.albums(std::nullopt, std::nullopt).empty());
}

TEST_F(LibraryDatabaseTest, DamagedFileAtOpenIsSetAsideOnceAndAFreshIndexOpens) {
    // One kind of damage to write into the library file before it is opened again.
    struct Row {
        const char* name;
        bool keepHeader;  // damage the pages behind a valid header
    };
    for (const Row row : {Row{"not a database", false}, Row{"damaged schema page", true}}) {
        SCOPED_TRACE(row.name);
        // Each row needs its own folder, because the checks below expect exactly one set-aside
        // file.
        testing::TempFolder folder;
        {
            LibraryDatabase db(folder.path());
            commitCatalog(db, "s1", {makeAlbum("s1", "a1", "Title", "Artist")}, {});
            db.knowledgeStore()->beginGeneration(2);
        }
        {
            // Opening for both input and output keeps the existing content; output alone would
            // truncate the file.
            std::fstream file(folder / "library.sqlite", std::ios::in | std::ios::out | std::ios::binary);
            // A SQLite file starts with a 100-byte header. Writing 4000 bytes from offset 0
            // destroys it, so the file is no longer recognised as a database. Writing from offset
            // 100 covers bytes 100 to 4099, which leaves the header valid and ruins the schema
            // behind it.
            file.seekp(row.keepHeader ? 100 : 0);
            const std::string garbage(4000, '\x5A');
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        // The quarantine happens inside the constructor, so the capture has to exist before it.
        log::ScopedCapture capture;
        LibraryDatabase db(folder.path());
        const auto quarantined = capture.sink().linesContaining("[library] quarantine reason=damaged-at-open");
        ASSERT_EQ(quarantined.size(), 1u);
        ASSERT_EQ(setAsideFiles(folder.path()).size(), 1u);
        EXPECT_NE(quarantined[0].find(setAsideFiles(folder.path())[0].filename().string()), std::string::npos);
        EXPECT_TRUE(db.albums(std::nullopt, std::nullopt).empty());
        // The knowledge file was not damaged, yet it is set aside together with the library file.
        // The new store starts empty, and the old generation stays readable in the moved file.
        EXPECT_EQ(db.knowledgeStore()->generationCount(), 0);
        const auto knowledgeAside = setAsideFiles(folder.path(), "knowledge.corrupt.");
        ASSERT_EQ(knowledgeAside.size(), 1u);
        EXPECT_EQ(knowledge::MusicKnowledgeSQLiteStore(knowledgeAside[0]).generationCount(), 1);
        EXPECT_EQ(capture.sink().linesContaining("[library] quarantine knowledge-set-aside").size(), 1u);
        commitCatalog(db, "s1", {makeAlbum("s1", "a1", "Title", "Artist")}, {});
        EXPECT_EQ(db.albums("title", std::nullopt).size(), 1u);
    }
}

TEST_F(LibraryDatabaseTest, UnwritableFolderFailsWithAClearErrorAndSetsNothingAside) {
    // Root ignores permission bits, so use a file system that refuses files.
    const bool root = ::geteuid() == 0;
    const std::filesystem::path folder = root ? std::filesystem::path("/proc") : folder_ / "readonly";
    if (!root) {
        std::filesystem::create_directories(folder);
        // Read and execute without write still lets setAsideFiles list the folder below, while
        // SQLite cannot create a file in it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    try {
        LibraryDatabase db(folder);
        FAIL() << "expected openFailed";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::openFailed);
        EXPECT_EQ(error.message(), (folder / "library.sqlite").string());
        // A folder that refuses files must not look like damage or like a lock held by someone
        // else, yet SQLite's code is still reported.
        EXPECT_FALSE(error.isCorruption());
        EXPECT_FALSE(error.isBusy());
        EXPECT_TRUE(error.sqliteCode().has_value());
    }
    EXPECT_TRUE(setAsideFiles(folder).empty());

    // A folder that cannot be created raises the file system's error.
    std::ofstream(folder_ / "plain-file") << "x";
    // The parent is a regular file, so creating "sub" fails before SQLite is involved, and the
    // error is not a DatabaseError.
    EXPECT_THROW(LibraryDatabase(folder_ / "plain-file" / "sub"), std::filesystem::filesystem_error);
}

// The numbers are SQLite result codes: 11 for a malformed image, 26 for a file that is not a
// database, 5 for a locked one. 11 and 26 count as corruption under different error kinds. A
// corrupt snapshot carries no code and, despite its name, does not count as database corruption.
TEST(LibraryDatabaseError, TellsCorruptionFromABusyDatabase) {
    EXPECT_TRUE(Error::executeFailed("database disk image is malformed", 11).isCorruption());
    EXPECT_TRUE(Error::openFailed("file is not a database", 26).isCorruption());
    EXPECT_TRUE(Error::executeFailed("database is locked", 5).isBusy());
    EXPECT_FALSE(Error::executeFailed("database is locked", 5).isCorruption());
    EXPECT_FALSE(Error::corruptSnapshot().isCorruption());
    EXPECT_FALSE(Error::corruptSnapshot().sqliteCode().has_value());
    EXPECT_EQ(Error::prepareFailed("x").kind(), Error::Case::prepareFailed);
    EXPECT_FALSE(Error::executeFailed("x").description().empty());
}

// A file written before the track-list index gets it at its first open, keeps
// every cached row, and its reads and replacements go through the index.
TEST_F(LibraryDatabaseTest, FileWithoutTheTrackIndexGetsItAtOpenAndKeepsItsTracks) {
    const auto folder = folder_ / "old";
    std::filesystem::create_directories(folder);
    const auto file = folder / "library.sqlite";
    // Builds the old file with the sqlite3 command-line program, which must therefore be installed
    // where the tests run. NADREL_TEST_DATA_DIR has to be defined at compile time and name the
    // folder that holds the script.
    ASSERT_EQ(testing::runProgram({"sqlite3", file.string(),
                                   ".read " + std::string(NADREL_TEST_DATA_DIR) + "/library/schema-6.sql"}),
              0);
    const std::string hasIndex = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='tracks_album_server';";
    // Confirms that the file really lacks the index; otherwise the check after opening would pass
    // without any migration.
    ASSERT_EQ(countRows(file, hasIndex), 0);

    LibraryDatabase old(folder);
    EXPECT_EQ(countRows(file, hasIndex), 1);
    EXPECT_EQ(countRows(file, "SELECT COUNT(*) FROM schema_migrations WHERE version=7;"), 1);
    EXPECT_EQ(countRows(file, "SELECT COUNT(*) FROM tracks;"), 5);
    {
        sqlite::Connection raw(file);
        // The plans cover the two statements named above, a read of one album's tracks and the
        // delete that a replacement needs.
        for (const char* sql : {"EXPLAIN QUERY PLAN SELECT id FROM tracks WHERE album_id='al-1' AND server_id='s1' "
                                "ORDER BY disc_number, track_number, title;",
                                "EXPLAIN QUERY PLAN DELETE FROM tracks WHERE album_id='al-1' AND server_id='s1';"}) {
            auto plan = raw.prepare(sql);
            std::string detail;
            while (plan.step()) detail += plan.text(3) + ";";
            // Column 3 of a plan row holds the readable detail. The match is literal: SQLite
            // writes "USING COVERING INDEX" when it needs no table lookup, and that text would not
            // match.
            EXPECT_NE(detail.find("USING INDEX tracks_album_server"), std::string::npos) << sql << " " << detail;
        }
    }

    const auto tracks = old.tracks("al-1", "s1");
    // The five rows split into 3 for al-1 on s1, 1 for al-1 on s2 and 1 for al-2 on s1, so a
    // lookup that ignored the server would return 4 here.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].id, "t1");
    EXPECT_EQ(tracks[0].sourceFormat, (AudioFormatFacts{"flac", 44100, 16, 2}));
    EXPECT_EQ(tracks[1].id, "t2");
    // A duration missing in the old file stays empty instead of turning into 0.
    EXPECT_FALSE(tracks[1].duration);
    EXPECT_EQ(tracks[2].title, "Third");
    ASSERT_EQ(old.tracks("al-1", "s2").size(), 1u);

    // The new list replaces all three tracks of al-1 on s1. The two single tracks that share only
    // the album or only the server must survive, so the delete has to match both keys.
    old.replaceAlbumTracks({Track{"t5", "al-1", "s1", "New", 1, 1, 10.0, std::nullopt, std::nullopt}}, "al-1", "s1");
    EXPECT_EQ(old.tracks("al-1", "s1").size(), 1u);
    EXPECT_EQ(old.tracks("al-1", "s2").size(), 1u);
    EXPECT_EQ(old.tracks("al-2", "s1").size(), 1u);

    // A second open finds the index and the migration already there.
    LibraryDatabase reopened(folder);
    EXPECT_EQ(countRows(file, hasIndex), 1);
    // Still 7 rows, so the second open recorded no migration twice.
    EXPECT_EQ(countRows(file, "SELECT COUNT(*) FROM schema_migrations;"), 7);
}

}  // namespace
}  // namespace nadrel
