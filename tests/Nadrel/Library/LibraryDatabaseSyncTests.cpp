/*
 * Tests how LibraryDatabase replaces a server's catalogue. A run is begun, pages are staged under
 * its id, and a commit swaps the staged rows in or fails and changes nothing; a run may also be
 * abandoned or declared interrupted. The tests follow a run's state in sync_runs and compare the
 * catalogue before and after, often through a separate SQLite connection that sees committed data
 * alone. Later tests add threads to check what readers see during a commit, and measure file
 * sizes, freed space and timing lines in the log.
 */
#include "tests/Nadrel/Library/LibraryDatabaseTestSupport.hpp"

#include "Platform/Json/JsonCoding.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <thread>

namespace nadrel {
namespace {

using testing::commitCatalog;
using testing::countRows;
using testing::idsOf;
using testing::LibraryDatabaseTest;
using testing::makeAlbum;
using testing::makeArtist;
using Error = LibraryDatabase::DatabaseError;
using Ids = std::vector<std::string>;

// Reads the state from the file through its own connection, so it reports what has been committed.
// A run without a row gives "(none)".
std::string runState(const LibraryDatabase& db, const std::string& run) {
    sqlite::Connection raw(db.path());
    auto statement = raw.prepare("SELECT state FROM sync_runs WHERE id=?;");
    statement.bind(1, run);
    return statement.step() ? statement.text(0) : "(none)";
}

// A file that does not exist counts as 0 bytes. The error_code overload keeps file_size from
// throwing, which matters for a WAL that may or may not be there.
std::uintmax_t sizeOrZero(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// SQLite appends "-wal" to the full file name, so library.sqlite becomes library.sqlite-wal and
// the extension is not replaced.
std::filesystem::path walOf(const std::filesystem::path& file) { return file.native() + "-wal"; }

class LibraryDatabaseSyncTest : public LibraryDatabaseTest {
protected:
    // Both servers use the ids a1 and r1, so a statement that forgets the server id touches the
    // wrong rows and shows up in expectOldCatalogue.
    void SetUp() override {
        LibraryDatabaseTest::SetUp();
        db_ = std::make_unique<LibraryDatabase>(folder_.path());
        commitCatalog(*db_, "s1", {makeAlbum("s1", "a1", "Old One", "Band"), makeAlbum("s1", "a2", "Old Two", "Band")},
                      {makeArtist("s1", "r1", "Band")});
        commitCatalog(*db_, "s2", {makeAlbum("s2", "a1", "Other Server", "Group")}, {makeArtist("s2", "r1", "Group")});
    }

    // Checks the s1 albums both as a list and through search, since the search index is stored
    // apart from the album rows and could go out of step with them. The last line guards the other
    // server.
    void expectOldCatalogue() {
        EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s1")), (Ids{"a1", "a2"}));
        EXPECT_EQ(idsOf(db_->albums("old", "s1")).size(), 2u);
        EXPECT_EQ(idsOf(db_->artists(std::nullopt, "s1")), (Ids{"r1"}));
        EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s2")), (Ids{"a1"}));
    }

    std::unique_ptr<LibraryDatabase> db_;
};

TEST_F(LibraryDatabaseSyncTest, CommitReplacesOneServersCatalogueWithTheStagedPages) {
    db_->recordAlbumPlayed("a1", "s1");
    db_->replaceAlbumTracks({Track{"t1", "a1", "s1", "Intro", 1, 1, 60.0, std::nullopt, std::nullopt}}, "a1", "s1");

    // Reuses the id a2 with an absent artist id, no genres and a format that is present but empty.
    // These must survive staging as they are: an empty format is not the same as none.
    Album updated = makeAlbum("s1", "a2", "New Two", "Band", 1999);
    updated.artistID.reset();
    updated.coverArtID = "cover-2";
    updated.offlineManifestID = "manifest";
    updated.sourceFormat = AudioFormatFacts{};
    updated.genres = {};
    const Album added = makeAlbum("s1", "a3", "New Three", "Band");

    db_->transaction([](LibraryDatabase::Operations& operations) { operations.recoverInterruptedRuns(); });
    const auto run = db_->beginSyncRun("s1");
    EXPECT_EQ(runState(*db_, run), "staging");
    // The first page goes through Operations inside a transaction, the second straight through the
    // database. Both ways must end up in the same run.
    db_->transaction([&](LibraryDatabase::Operations& operations) {
        operations.stagePage({updated}, {makeArtist("s1", "r2", "Band Two", "Two, Band")}, run, 1);
    });
    db_->stagePage({added}, {}, run, 2);
    // The checkpoint is the number given with the latest page.
    EXPECT_EQ(countRows(db_->path(), "SELECT checkpoint FROM sync_runs WHERE id='" + run + "';"), 2);

    // The commit returns the albums in the order they were staged, while a read gives them in
    // catalogue order.
    const auto committed = db_->commitStagedCatalog(run);
    EXPECT_EQ(committed, (std::vector<Album>{updated, added}));
    // Catalogue order: the album without a year sorts first within its artist.
    EXPECT_EQ(db_->albums(std::nullopt, "s1"), (std::vector<Album>{added, updated}));
    EXPECT_EQ(idsOf(db_->artists(std::nullopt, "s1")), (Ids{"r2"}));
    // No current title has the word "old" any more, so a hit would be an index entry left over
    // from a replaced row.
    EXPECT_TRUE(db_->albums("old", "s1").empty());
    EXPECT_EQ(idsOf(db_->albums("new", "s1")), (Ids{"a3", "a2"}));
    EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s2")), (Ids{"a1"}));
    EXPECT_EQ(runState(*db_, run), "committed");
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM staging_albums;"), 0);
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM staging_artists;"), 0);
    // Play history and cached tracks belong to the user, not to the snapshot.
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM server_album_play_history;"), 1);
    // a1 is gone from the catalogue, yet its cached track stays.
    EXPECT_EQ(db_->tracks("a1", "s1").size(), 1u);
}

TEST_F(LibraryDatabaseSyncTest, BadSnapshotsFailAndLeaveTheCatalogueWhole) {
    // Each row stages its own kind of bad data and returns the run, so that one loop can commit
    // them all and check the outcome.
    struct Row {
        const char* name;
        std::function<std::string(LibraryDatabase&)> stage;  // returns the run to commit
    };
    // Writes the payload straight into the staging table, because stagePage takes typed values and
    // could not store an undecodable one.
    const auto stageRaw = [](LibraryDatabase& db, const std::string& table, const std::string& payload) {
        const auto run = db.beginSyncRun("s1");
        sqlite::Connection raw(db.path());
        raw.prepare("INSERT INTO " + table + "(run_id,payload) VALUES(?,?);")
            .bind(1, run)
            .bindBlob(2, std::vector<std::uint8_t>(payload.begin(), payload.end()))
            .run();
        return run;
    };
    // The first two rows differ in what disagrees: one mixes s1 and s2 in a page, the other is
    // uniform but belongs to s2 while the run was begun for s1.
    std::vector<Row> rows = {
        {"rows of two servers",
         [](LibraryDatabase& db) {
             const auto run = db.beginSyncRun("s1");
             db.stagePage({makeAlbum("s1", "a9", "X", "Y"), makeAlbum("s2", "a9", "X", "Y")}, {}, run, 1);
             return run;
         }},
        {"rows of another server",
         [](LibraryDatabase& db) {
             const auto run = db.beginSyncRun("s1");
             db.stagePage({}, {makeArtist("s2", "r9", "Z")}, run, 1);
             return run;
         }},
        {"unknown run", [](LibraryDatabase&) { return std::string("NO-SUCH-RUN"); }},
        {"payload that is not JSON", [&](LibraryDatabase& db) { return stageRaw(db, "staging_albums", "{not json"); }},
        {"album payload without genres",
         [&](LibraryDatabase& db) {
             return stageRaw(db, "staging_albums",
                             R"({"id":"a9","serverID":"s1","title":"X","artistName":"Y","songCount":1})");
         }},
        {"artist payload of the wrong shape",
         [&](LibraryDatabase& db) { return stageRaw(db, "staging_artists", R"(["r9"])"); }},
    };
    // Matched to the rows by position, so a new row needs its entry at the same index.
    const std::vector<const char*> expected = {"corruptSnapshot", "corruptSnapshot", "corruptSnapshot",
                                               "decoding", "decoding", "decoding"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto run = rows[i].stage(*db_);
        // Stays "nothing" if the commit does not throw, which then fails the comparison with a
        // readable word.
        std::string caught = "nothing";
        try {
            db_->commitStagedCatalog(run);
        } catch (const Error& error) {
            caught = error.kind() == Error::Case::corruptSnapshot ? "corruptSnapshot"
                     : error.kind() == Error::Case::executeFailed ? "executeFailed"
                                                                  : "other";
        } catch (const json::DecodingError&) {
            caught = "decoding";
        }
        EXPECT_EQ(caught, expected[i]);
        expectOldCatalogue();
        // The made-up id has no row in sync_runs, so there is no state to compare.
        if (run != "NO-SUCH-RUN") {
            // A failed commit leaves the run as it was, neither committed nor interrupted.
            EXPECT_EQ(runState(*db_, run), "staging");
        }
        // Ends the run that failed and clears its staged rows, so the next row starts without
        // leftovers.
        db_->recoverInterruptedRuns();
    }
}

TEST_F(LibraryDatabaseSyncTest, AnEntryStagedTwiceCommitsOnceAsLastStaged) {
    // Offset paging over a library that changes lists an album on two pages,
    // and an artist index may list an artist under two letters.
    const auto run = db_->beginSyncRun("s1");
    // Holds both kinds of repeat: r9 twice within one page, and a9 here and again on the next
    // page.
    db_->stagePage({makeAlbum("s1", "a9", "X", "Y"), makeAlbum("s1", "a8", "Eight", "Y")},
                   {makeArtist("s1", "r9", "Z"), makeArtist("s1", "r9", "Zed")}, run, 2);
    db_->stagePage({makeAlbum("s1", "a9", "X again", "Y")}, {}, run, 3);
    const auto committed = db_->commitStagedCatalog(run);
    // a9 takes the place of its last staging, after a8, although it was staged first.
    EXPECT_EQ(idsOf(committed), (Ids{"a8", "a9"}));
    const auto albums = db_->albums(std::nullopt, "s1");
    ASSERT_EQ(albums.size(), 2u);
    for (const auto& album : albums) EXPECT_EQ(album.title, album.id == "a9" ? "X again" : "Eight");
    const auto artists = db_->artists(std::nullopt, "s1");
    ASSERT_EQ(artists.size(), 1u);
    // Within a page the later entry wins as well.
    EXPECT_EQ(artists[0].name, "Zed");
    EXPECT_EQ(idsOf(db_->albums("again", "s1")), (Ids{"a9"})) << "the search index holds the kept row only";
    EXPECT_EQ(runState(*db_, run), "committed");
}

TEST_F(LibraryDatabaseSyncTest, ARunDeclaredInterruptedByANewerSyncNeverCommits) {
    const auto first = db_->beginSyncRun("s1");
    db_->stagePage({makeAlbum("s1", "a9", "Partial", "Band")}, {}, first, 1);
    // A second sync starts while the first is still paging.
    db_->recoverInterruptedRuns();
    const auto second = db_->beginSyncRun("s1");
    EXPECT_EQ(runState(*db_, first), "interrupted");
    // The partial page is dropped along with the run.
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM staging_albums;"), 0);

    // EXPECT_THROW would check the type alone. Catching by hand allows a look at the kind and at
    // the description, which must name the state.
    try {
        db_->commitStagedCatalog(first);
        FAIL() << "expected corruptSnapshot";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::corruptSnapshot);
        EXPECT_NE(error.description().find("interrupted"), std::string::npos);
    }
    expectOldCatalogue();
    EXPECT_EQ(runState(*db_, first), "interrupted");

    // The newer run commits normally; recovery never touches finished runs.
    db_->stagePage({makeAlbum("s1", "a9", "Complete", "Band")}, {}, second, 1);
    db_->commitStagedCatalog(second);
    db_->recoverInterruptedRuns();
    EXPECT_EQ(runState(*db_, second), "committed");
    EXPECT_EQ(runState(*db_, first), "interrupted");
    EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s1")), (Ids{"a9"}));
    // A committed run cannot be committed twice either.
    EXPECT_THROW(db_->commitStagedCatalog(second), Error);
}

TEST_F(LibraryDatabaseSyncTest, EmptySnapshotsClearTheRunsServerOrNothing) {
    db_->recordAlbumPlayed("a1", "s1");
    // With no server and no rows there is nothing that says whose catalogue to clear, so the
    // commit succeeds and leaves both servers as they were.
    const auto serverless = db_->beginSyncRun(std::nullopt);
    EXPECT_TRUE(db_->commitStagedCatalog(serverless).empty());
    EXPECT_EQ(runState(*db_, serverless), "committed");
    expectOldCatalogue();

    // The same empty run with a server means that the server has no albums or artists left, and
    // its catalogue is emptied.
    const auto empty = db_->beginSyncRun("s1");
    EXPECT_TRUE(db_->commitStagedCatalog(empty).empty());
    EXPECT_TRUE(db_->albums(std::nullopt, "s1").empty());
    EXPECT_TRUE(db_->artists(std::nullopt, "s1").empty());
    // Counts the index rows directly, since a search by word would not show which entries remain.
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM server_library_fts WHERE server_id='s1';"), 0);
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM server_album_play_history;"), 1);
    EXPECT_EQ(db_->albums(std::nullopt, "s2").size(), 1u);
}

TEST_F(LibraryDatabaseSyncTest, DeletingAServersDataRemovesEightKindsOfRowAndNothingElse) {
    // Both servers get the same kinds of row, so that the counts at the end can tell a scoped
    // delete from one that clears whole tables.
    for (const char* server : {"s1", "s2"}) {
        db_->recordAlbumPlayed("a1", server);
        db_->replaceAlbumTracks({Track{"t1", "a1", server, "Intro", 1, 1, std::nullopt, std::nullopt, std::nullopt}},
                                "a1", server);
        sqlite::Connection raw(db_->path());
        // These two tables are filled by hand, apart from server_albums and server_artists, which
        // the commits in SetUp fill along with sync_runs.
        raw.prepare("INSERT INTO albums(id,server_id,title,artist_name,genres_json,song_count) "
                    "VALUES(?,?,'t','a',X'5B5D',1);")
            .bindAll(std::string("legacy-") + server, server)
            .run();
        raw.prepare("INSERT INTO artists(id,server_id,name,album_count) VALUES(?,?,'n',1);")
            .bindAll(std::string("legacy-") + server, server)
            .run();
    }
    db_->deleteServerData("s1");
    const char* tables[] = {"server_albums", "server_artists", "server_library_fts", "server_album_play_history",
                            "tracks",        "albums",         "artists",            "sync_runs"};
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        const std::string count = std::string("SELECT COUNT(*) FROM ") + table + " WHERE server_id=";
        // Zero rows for s1 shows that the delete reached the table. Rows left for s2 show that it
        // stopped at the server and that the table had been filled at all.
        EXPECT_EQ(countRows(db_->path(), count + "'s1';"), 0);
        EXPECT_GT(countRows(db_->path(), count + "'s2';"), 0);
    }
}

TEST_F(LibraryDatabaseSyncTest, ReadersSeeTheOldOrTheNewCatalogueNeverAMix) {
    // Old and new differ in both count and title, 120 against 180, so a partial replacement is
    // recognised from the titles of a single read.
    const auto catalogue = [](const std::string& prefix, int count) {
        std::vector<Album> albums;
        for (int i = 0; i < count; ++i)
            albums.push_back(makeAlbum("s1", prefix + std::to_string(i), prefix + " title", "Band"));
        return albums;
    };
    const auto older = catalogue("old", 120);
    const auto newer = catalogue("new", 180);
    // Replaces the SetUp albums before the readers start, because their titles would count as a
    // mix.
    commitCatalog(*db_, "s1", older, {});

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    // Counts the two readers and the main thread, so that no commit begins before both readers are
    // ready.
    std::latch started(3);
    const auto check = [&](const std::vector<std::string>& titles) {
        // Size and titles must both fit. An empty list, or 180 rows with one old title among them,
        // is neither old nor new and counts as mixed.
        const bool allOld = titles.size() == 120 && std::all_of(titles.begin(), titles.end(),
                                                                [](const auto& t) { return t == "old title"; });
        const bool allNew = titles.size() == 180 && std::all_of(titles.begin(), titles.end(),
                                                                [](const auto& t) { return t == "new title"; });
        if (!allOld && !allNew) ++mixed;
        ++reads;
    };
    // One reader through the actor, one through its own connection to the file.
    std::thread actorReader([&] {
        started.arrive_and_wait();
        while (!done) {
            std::vector<std::string> titles;
            for (const auto& album : db_->albums(std::nullopt, "s1")) titles.push_back(album.title);
            check(titles);
        }
    });
    std::thread fileReader([&] {
        sqlite::Connection raw(db_->path());
        // Lets this connection wait up to 5 seconds for a lock instead of failing at once while
        // the main thread commits.
        raw.setBusyTimeout(5000);
        started.arrive_and_wait();
        while (!done) {
            std::vector<std::string> titles;
            // One SELECT sees one snapshot. Splitting it into several statements could mix two
            // commits without any fault in the database.
            auto statement = raw.prepare("SELECT title FROM server_albums WHERE server_id='s1';");
            while (statement.step()) titles.push_back(statement.text(0));
            check(titles);
        }
    });
    started.arrive_and_wait();
    // Keep replacing the catalogue until the readers have looked often enough.
    for (int round = 0; round < 10 || (reads < 40 && round < 1000); ++round)
        commitCatalog(*db_, "s1", round % 2 == 0 ? newer : older, {});
    // Set after the last commit. Both threads are then joined, so no check is still running when
    // the count of mixed reads is taken.
    done = true;
    actorReader.join();
    fileReader.join();
    EXPECT_EQ(mixed.load(), 0);
}

// The catalogue reads have a connection of their own: while a commit holds
// the write transaction open, they answer at once with the committed
// catalogue instead of waiting for the commit to end.
TEST_F(LibraryDatabaseSyncTest, ReadsDoNotWaitForAnOpenCommit) {
    // The history and the track give the two other reads below something to return.
    db_->recordAlbumPlayed("a1", "s1");
    db_->replaceAlbumTracks({Track{"t1", "a1", "s1", "Intro", 1, 1, 60.0, std::nullopt, std::nullopt}}, "a1", "s1");
    // The two promises fix the order: the writer signals from inside its open transaction, the
    // main thread reads, then lets the writer finish.
    std::promise<void> inside;
    std::promise<void> readDone;
    auto readFinished = readDone.get_future();
    std::thread writer([&] {
        db_->transaction([&](LibraryDatabase::Operations& operations) {
            operations.replaceServerCatalog({"s1"}, {makeAlbum("s1", "n1", "New One", "Band")}, {}, "no-run");
            // Signalled after the rows are replaced, so the reads run while the new catalogue
            // exists but is not yet committed.
            inside.set_value();
            // Only a hang guard: a read that waited for this transaction
            // would never let it end.
            EXPECT_EQ(readFinished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        });
    });
    inside.get_future().wait();
    expectOldCatalogue();
    EXPECT_EQ(idsOf(db_->recentlyPlayedAlbums("s1", 10)), (Ids{"a1"}));
    EXPECT_EQ(db_->tracks("a1", "s1").size(), 1u);
    // Must come before the join, or the writer would sit out its 30 seconds and report a failure.
    readDone.set_value();
    writer.join();
    // Once the transaction has ended, the same reads must show its result. An old answer here
    // would mean that the reading connection is stuck on an earlier snapshot.
    EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s1")), (Ids{"n1"}));
    EXPECT_EQ(idsOf(db_->albums("new", "s1")), (Ids{"n1"}));
}

// A run's staged pages go back to the file system once it is abandoned or
// committed, and the WAL is truncated: in a new file through auto-vacuum, in
// a file made before it through one VACUUM, which turns auto-vacuum on.
TEST_F(LibraryDatabaseSyncTest, AnAbandonedOrCommittedRunGivesItsSpaceBack) {
    const struct {
        const char* name;
        bool olderFile;
        bool commits;
    } rows[] = {{"new-abandoned", false, false}, {"new-committed", false, true}, {"older-abandoned", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set up before the database is opened, so log lines written while opening are captured
        // too.
        log::ScopedCapture capture;
        // Each row has a folder and a database of its own. The fixture's db_ is not used here.
        const auto folder = folder_ / row.name;
        std::filesystem::create_directories(folder);
        const auto file = folder / "library.sqlite";
        if (row.olderFile) {
            // The sqlite3 program builds the older file from a schema script before
            // LibraryDatabase sees it. The check after it makes sure that the file really starts
            // without auto-vacuum.
            ASSERT_EQ(testing::runProgram({"sqlite3", file.string(),
                                           ".read " + std::string(NADREL_TEST_DATA_DIR) + "/library/schema-6.sql"}),
                      0);
            ASSERT_EQ(countRows(file, "PRAGMA auto_vacuum;"), 0);
        }
        LibraryDatabase db(folder);
        commitCatalog(db, "s1", {makeAlbum("s1", "kept", "Kept", "Band")}, {});
        // File and WAL are added together, because rows just written may sit in either of them.
        const auto before = sizeOrZero(file) + sizeOrZero(walOf(file));

        // Two pages of albums named with 2,000 bytes each: some 1 MB staged.
        const auto run = db.beginSyncRun(std::string("s1"));
        // Page 0 stages al-0 to al-249 and page 1 al-250 to al-499. With 2,000 bytes per title
        // that is 1,000,000 bytes of titles alone, the growth asserted below.
        for (int page = 0; page < 2; ++page) {
            std::vector<Album> albums;
            for (int index = page * 250; index < (page + 1) * 250; ++index)
                albums.push_back(makeAlbum("s1", "al-" + std::to_string(index), std::string(2'000, 'n'), "Band"));
            db.stagePage(albums, {}, run, (page + 1) * 250);
        }
        ASSERT_GT(sizeOrZero(file) + sizeOrZero(walOf(file)), before + 1'000'000);

        // After a commit the 500 long titles are live data, so the file stays large. The size
        // limit applies only to the abandoned run, where one album remains.
        if (row.commits) {
            EXPECT_EQ(db.commitStagedCatalog(run).size(), 500u);
        } else {
            db.abandonSyncRun(run);
            EXPECT_EQ(runState(db, run), "interrupted");
            EXPECT_LE(sizeOrZero(file), 2 * before) << "back to the live rows";
            EXPECT_EQ(db.albums(std::nullopt, "s1").size(), 1u);
        }
        EXPECT_EQ(countRows(file, "SELECT COUNT(*) FROM staging_albums;"), 0);
        // No page may be left on the free list: freed space has to leave the file, not just wait
        // there for reuse.
        EXPECT_EQ(countRows(file, "PRAGMA freelist_count;"), 0);
        EXPECT_EQ(countRows(file, "PRAGMA auto_vacuum;"), 1) << "full auto-vacuum from now on";
        EXPECT_EQ(sizeOrZero(walOf(file)), 0u) << "the WAL is truncated";
        sqlite::Connection raw(file);
        // Moving pages to shrink the file must not damage it. quick_check answers with a single
        // "ok" row when it finds nothing wrong.
        auto check = raw.prepare("PRAGMA quick_check;");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
        // The older file logs one vacuum, the new ones none.
        EXPECT_EQ(capture.sink().linesContaining("[library] vacuum ").size(), row.olderFile ? 1u : 0u);
    }
}

TEST_F(LibraryDatabaseSyncTest, VerboseDiagnosticsTimeTheThreeCommitPhases) {
    log::ScopedCapture capture;
    // The first commit runs with the setting untouched and must log no timings.
    commitCatalog(*db_, "s1", {makeAlbum("s1", "a1", "T", "A")}, {});
    EXPECT_TRUE(capture.sink().linesContaining("[performance]").empty());

    // Set while the database is already open, so the setting has to take effect without reopening
    // it.
    settings_->set("nadrel.diagnostics.verbose", true);
    commitCatalog(*db_, "s1", {makeAlbum("s1", "a1", "T", "A"), makeAlbum("s1", "a2", "T", "A")},
                  {makeArtist("s1", "r1", "A")});
    const auto lines = capture.sink().linesContaining("[performance]");
    ASSERT_EQ(lines.size(), 3u);
    // In the order the lines must appear: staged rows are read, then decoded, then written to the
    // catalogue.
    const char* phases[] = {"commit-staging-read=", "commit-payload-decode=", "commit-catalog-transaction="};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string head = std::string("[performance] ") + phases[i];
        const std::string tail = "ms albums=2 artists=1";
        ASSERT_TRUE(lines[i].starts_with(head) && lines[i].ends_with(tail)) << lines[i];
        // Cuts out what stands between head and tail: a line with "commit-staging-read=12ms
        // albums=2 artists=1" leaves "12". The time itself varies, so the test asks only for
        // digits, and 0 is fine.
        const std::string milliseconds = lines[i].substr(head.size(), lines[i].size() - head.size() - tail.size());
        EXPECT_FALSE(milliseconds.empty());
        EXPECT_EQ(milliseconds.find_first_not_of("0123456789"), std::string::npos) << lines[i];
    }
}

}  // namespace
}  // namespace nadrel
