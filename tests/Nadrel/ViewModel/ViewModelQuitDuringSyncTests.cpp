// Quitting while a sync stages a large catalogue: the run gives its staged
// rows back before the program's exit returns, and a run a process could not
// give back (killed, or out of time) is dropped by the next open of the index
// before anything reads it.
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Sync/CatalogueSyncExclusion.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace nadrel::testing {
namespace {

std::int64_t count(const std::filesystem::path& file, const char* sql) {
    sqlite::Connection db(file);
    auto statement = db.prepare(sql);
    return statement.step() ? statement.int64(0) : -1;
}

TEST_F(ViewModelCoreTest, QuittingDuringASyncGivesItsStagedRowsBackBeforeTheExit) {
    // A large catalogue whose third page never comes: the sync has staged
    // two pages when the program quits.
    FakeCatalogueServer server(viewModelCatalogue(2'000, 40));
    server.override("getAlbumList2", [](const http::LoopbackRequest& request) -> std::optional<FakeSubsonicServer::Reply> {
        if (request.query().at("offset") != "500") return std::nullopt;
        return FakeSubsonicServer::Reply{200, "", FakeSubsonicServer::Reply::Mode::stall};
    });
    const auto saved = harness.saveConnection(server);
    harness.seedAlbums(saved.id, 3);
    const auto file = harness.database->path();
    auto vm = harness.make();
    vm->bootstrap({});
    ASSERT_TRUE(harness.drainUntil([&] {
        return server.pageOffsets().size() == 3 && count(file, "SELECT COUNT(*) FROM staging_albums;") == 500;
    }));
    ASSERT_TRUE(CatalogueSyncExclusion::isHeld(*harness.database));

    // The program's quit: the window's model shuts the view model down and
    // lets it go; the exit then waits for the sync.
    vm->shutDown();
    vm.reset();
    harness.viewModel.reset();
    EXPECT_TRUE(CatalogueSyncExclusion::waitUntilNoneHeld(std::chrono::seconds(20)));
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM staging_albums;"), 0);
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM staging_artists;"), 0);
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM sync_runs WHERE state='staging';"), 0);
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM sync_runs WHERE state='interrupted';"), 1);
    EXPECT_EQ(harness.albumRows(saved.id), 3) << "the live catalogue is as it was";
    EXPECT_TRUE(harness.linesWith("state=abandon-failed").empty());
}

TEST(LibraryIndexOpen, DropsTheRowsOfARunAnEndedProcessLeftStagingBeforeAnyRead) {
    TempFolder folder;
    const auto file = folder / "library" / "library.sqlite";
    std::string keptRun;
    {
        // A process that staged two pages of a large sync and then ended
        // without a word: each page is committed to the file, nothing else.
        LibraryDatabase database(folder / "library");
        commitCatalog(database, "http://127.0.0.1:4533", {makeAlbum("http://127.0.0.1:4533", "kept", "Kept", "Band")}, {});
        const auto run = database.beginSyncRun(std::string("http://127.0.0.1:4533"));
        for (int page = 0; page < 2; ++page) {
            std::vector<Album> albums;
            for (int index = page * 250; index < (page + 1) * 250; ++index)
                albums.push_back(makeAlbum("http://127.0.0.1:4533", "al-" + std::to_string(index),
                                           "Album " + std::to_string(index) + std::string(1'000, 'n'), "Band"));
            database.stagePage(albums, page == 0 ? std::vector<Artist>{makeArtist("http://127.0.0.1:4533", "ar-1", "Band")}
                                                 : std::vector<Artist>{},
                               run, (page + 1) * 250);
        }
        keptRun = run;
    }
    ASSERT_EQ(count(file, "SELECT COUNT(*) FROM staging_albums;"), 500);
    const auto stagedSize = std::filesystem::file_size(file);

    log::ScopedCapture capture;
    LibraryDatabase reopened(folder / "library");
    // Nothing has read the index yet; the run is already gone.
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM staging_albums;"), 0);
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM staging_artists;"), 0);
    EXPECT_EQ(count(file, "SELECT COUNT(*) FROM sync_runs WHERE state='interrupted';"), 1);
    EXPECT_EQ(capture.sink().linesContaining("[sync] state=recovered-at-open"),
              std::vector<std::string>{"[sync] state=recovered-at-open runs=1 stagedAlbums=500 stagedArtists=1"});
    EXPECT_LT(std::filesystem::file_size(file), stagedSize / 2) << "the file gives the space back";
    EXPECT_EQ(reopened.albums(std::nullopt, std::string("http://127.0.0.1:4533")).size(), 1u);

    // An index with nothing left staging opens without a word.
    capture.sink().clear();
    LibraryDatabase again(folder / "library");
    EXPECT_TRUE(capture.sink().linesContaining("[sync]").empty());
}

}  // namespace
}  // namespace nadrel::testing
