#include "Nadrel/Sync/CatalogueSyncExclusion.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "SyncTestSupport.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <latch>
#include <thread>

namespace nadrel::testing {
namespace {

using Progress = LibraryRepository::SyncProgress;

class RemoteCatalogueSyncTest : public SyncFixture {
protected:
    NavidromeClient clientOf(const FakeCatalogueServer& server) {
        return NavidromeClient{server.origin(), credentials, {}, "lan", std::make_shared<http::HttpSession>()};
    }

    /// Runs one sync on a worker with the test thread as the main thread;
    /// collects the progress reports and checks each ran on the main thread.
    ServerCapabilities sync(const FakeCatalogueServer& server, const std::string& serverID,
                            std::shared_ptr<LibrarySyncCancellation> cancellation = nullptr,
                            std::function<void(const Progress&)> onProgress = {}, std::stop_token stop = {}) {
        const auto client = clientOf(server);
        return runDraining(main, [&] {
            return repository->commitRemoteSync(
                client, serverID, *scheduler, ResourcePriority::foregroundFreshness, cancellation,
                [&](const Progress& progress) {
                    EXPECT_TRUE(main.isCurrent());
                    reports.push_back(progress);
                    if (onProgress) onProgress(progress);
                },
                main, stop);
        });
    }

    /// A committed catalogue of `albums` albums from an earlier server state.
    void commitEarlierCatalogue(const std::string& serverID, std::int64_t albums) {
        FakeCatalogueServer earlier(catalogue(albums));
        sync(earlier, serverID);
        reports.clear();
        ASSERT_EQ(liveAlbums(serverID).size(), static_cast<std::size_t>(albums));
    }

    std::vector<Progress> reports;
};

TEST_F(RemoteCatalogueSyncTest, PagesUntilAnEmptyPageAndCommitsTheWholeCatalogue) {
    const struct {
        const char* name;
        std::int64_t albums;
        std::vector<std::int64_t> offsets;
        std::vector<Progress> progress;
    } rows[] = {
        {"no albums", 0, {0}, {}},
        {"one album", 1, {0, 1}, {{1, 1}}},
        {"exactly one page", 250, {0, 250}, {{250, 250}}},
        {"one more than a page", 251, {0, 250, 251}, {{250, 250}, {251, 251}}},
        {"three pages", 600, {0, 250, 500, 600}, {{250, 250}, {500, 500}, {600, 600}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        reports.clear();
        FakeCatalogueServer server(catalogue(row.albums, 4));
        const std::string serverID = "server-" + std::to_string(row.albums);
        const auto capabilities = sync(server, serverID);

        EXPECT_EQ(capabilities.protocolBaseline, ServerProtocolBaseline::openSubsonic);
        EXPECT_EQ(server.pageOffsets(), row.offsets);
        EXPECT_EQ(reports, row.progress);
        const auto albums = liveAlbums(serverID);
        ASSERT_EQ(albums.size(), static_cast<std::size_t>(row.albums));
        for (const auto& album : albums) EXPECT_EQ(album.serverID, serverID);
        // Artists travel with the first non-empty page only.
        EXPECT_EQ(database->artists(std::nullopt, serverID).size(), row.albums == 0 ? 0u : 4u);
        const auto lines = capture.sink().linesContaining("[sync] generation=");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].ends_with(" state=started"));
        EXPECT_TRUE(lines[1].ends_with(" state=committed albums=" + std::to_string(row.albums)));
        EXPECT_EQ(server.endpointsAsked().front(), "ping");
    }
}

TEST_F(RemoteCatalogueSyncTest, RepeatedAlbumsAreDroppedAndAPageOfNothingNewIsRefused) {
    // One page overlaps the previous one and repeats an album within itself:
    // only new albums are staged, and the offset still moves by the page.
    FakeCatalogueServer overlapping(catalogue(300));
    overlapping.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
        if (request.query().at("offset") != "250") return std::nullopt;
        std::string page = overlapping.pageBody(240, 60);
        const std::string first = R"({"id":")" + FakeCatalogueServer::albumID(299) + R"(","name":"Again"})";
        page.insert(page.find('[') + 1, first + ",");
        return FakeCatalogueServer::Reply{200, page};
    });
    sync(overlapping, "overlap");
    EXPECT_EQ(overlapping.pageOffsets(), (std::vector<std::int64_t>{0, 250, 311}));
    EXPECT_EQ(reports.back(), (Progress{300, 311}));
    EXPECT_EQ(liveAlbums("overlap").size(), 300u);

    commitEarlierCatalogue("repeat", 3);
    FakeCatalogueServer repeating(catalogue(260));
    repeating.setIgnoresOffset(true);
    try {
        sync(repeating, "repeat");
        FAIL() << "a repeated page was accepted";
    } catch (const LibraryRepository::SyncError& error) {
        EXPECT_EQ(error.kind(), LibraryRepository::SyncError::Case::repeatedPage);
        EXPECT_EQ(error.description(),
                  "The server repeated a library page; Nadrel kept the previous library intact.");
    }
    EXPECT_EQ(liveAlbums("repeat").size(), 3u);
    // The run ended there: its staged page went with it.
    EXPECT_EQ(runsIn("staging"), 0);
    EXPECT_EQ(runsIn("interrupted"), 1);

    // The next sync starts over and leaves the ended run as it was.
    FakeCatalogueServer fixed(catalogue(5));
    sync(fixed, "repeat");
    EXPECT_EQ(runsIn("staging"), 0);
    EXPECT_EQ(runsIn("interrupted"), 1);
    EXPECT_EQ(liveAlbums("repeat").size(), 5u);
}

TEST_F(RemoteCatalogueSyncTest, FailuresAndCancellationLeaveTheLiveCatalogueUntouched) {
    commitEarlierCatalogue("kept", 7);
    FakeCatalogueServer server(catalogue(700));

    // A server failure on the third page.
    server.override("getAlbumList2", [](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
        if (request.query().at("offset") != "500") return std::nullopt;
        return FakeCatalogueServer::Reply{500, "boom"};
    });
    try {
        sync(server, "kept");
        FAIL() << "the failure was not thrown";
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.errorCase(), NavidromeError::Case::http);
        EXPECT_EQ(error.statusCode(), 500);
    }
    EXPECT_EQ(liveAlbums("kept").size(), 7u);
    server.clearOverride("getAlbumList2");

    // Cancellation set while a page is on its way: the page is still staged
    // and reported, then the sync stops.
    auto cancellation = std::make_shared<LibrarySyncCancellation>();
    server.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
        if (request.query().at("offset") == "250") cancellation->cancel();
        return std::nullopt;
    });
    reports.clear();
    EXPECT_THROW(sync(server, "kept", cancellation), CancellationError);
    EXPECT_EQ(reports, (std::vector<Progress>{{250, 250}, {500, 500}}));
    EXPECT_EQ(liveAlbums("kept").size(), 7u);

    // Cancellation set before the sync: stops right after the run starts.
    const auto pagesBefore = server.pageOffsets().size();
    EXPECT_THROW(sync(server, "kept", cancellation), CancellationError);
    EXPECT_EQ(server.pageOffsets().size(), pagesBefore);

    // The task stopped from the progress callback.
    std::stop_source stop;
    reports.clear();
    EXPECT_THROW(sync(server, "kept", nullptr, [&](const Progress&) { stop.request_stop(); }, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(liveAlbums("kept").size(), 7u);
    EXPECT_FALSE(CatalogueSyncExclusion::isHeld(*database));
}

// A catalogue of long names replaced by a small one, and large runs that
// end in a repeated page or a cancellation: the index and the knowledge
// store each end within twice their size for the small catalogue alone,
// with their WALs truncated and both files sound.
TEST_F(RemoteCatalogueSyncTest, EveryRunThatEndsLeavesTheSmallCataloguesSize) {
    const std::string longName(4'000, 'n');
    const auto catalogueOf = [&](std::int64_t albums) {
        auto options = catalogue(albums);
        options.namePadding = longName;
        return options;
    };
    const auto useFolder = [&](const std::string& name) {
        database = std::make_shared<LibraryDatabase>(folder / name);
        repository = std::make_shared<LibraryRepository>(database, clock);
    };
    const auto sizeOf = [](const std::filesystem::path& file) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? std::uintmax_t{0} : size;
    };
    const auto walOf = [](const std::filesystem::path& file) { return std::filesystem::path(file.native() + "-wal"); };
    const auto quickCheck = [](const std::filesystem::path& file) {
        sqlite::Connection db(file);
        auto statement = db.prepare("PRAGMA quick_check;");
        return statement.step() ? statement.text(0) : std::string("<no row>");
    };
    // Sync, then the knowledge refresh that follows a sync in the program.
    const auto syncAndRefresh = [&](const FakeCatalogueServer& server, const std::string& serverID) {
        sync(server, serverID);
        database->refreshKnowledge(serverID);
    };

    useFolder("small-only");
    {
        FakeCatalogueServer small(catalogueOf(3));
        syncAndRefresh(small, small.origin());
    }
    const auto smallIndex = sizeOf(database->path());
    const auto smallKnowledge = sizeOf(database->knowledgePath());

    const struct {
        const char* name;
        std::function<void(FakeCatalogueServer&, const std::string& serverID)> run;
    } rows[] = {
        {"1,000 albums, then 3",
         [&](FakeCatalogueServer& server, const std::string& serverID) {
             syncAndRefresh(server, serverID);
             ASSERT_GT(sizeOf(database->path()), 4'000'000u);
             ASSERT_GT(sizeOf(database->knowledgePath()), 4'000'000u);
             server.setAlbumCount(3);
             syncAndRefresh(server, serverID);
             EXPECT_EQ(liveAlbums(serverID).size(), 3u);
         }},
        {"3 albums, then a run of 1,000 that ends in a repeated page",
         [&](FakeCatalogueServer& server, const std::string& serverID) {
             server.setAlbumCount(3);
             syncAndRefresh(server, serverID);
             server.setAlbumCount(1'000);
             server.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
                 if (request.query().at("offset") != "750") return std::nullopt;
                 return FakeCatalogueServer::Reply{200, server.pageBody(0, 250)};
             });
             EXPECT_THROW(sync(server, serverID), LibraryRepository::SyncError);
             EXPECT_EQ(liveAlbums(serverID).size(), 3u);
         }},
        {"3 albums, then a run of 1,000 cancelled",
         [&](FakeCatalogueServer& server, const std::string& serverID) {
             server.setAlbumCount(3);
             syncAndRefresh(server, serverID);
             server.setAlbumCount(1'000);
             auto cancellation = std::make_shared<LibrarySyncCancellation>();
             server.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
                 if (request.query().at("offset") == "750") cancellation->cancel();
                 return std::nullopt;
             });
             EXPECT_THROW(sync(server, serverID, cancellation), CancellationError);
             EXPECT_EQ(liveAlbums(serverID).size(), 3u);
         }},
    };
    int folderNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        useFolder("row-" + std::to_string(++folderNumber));
        FakeCatalogueServer server(catalogueOf(1'000));
        row.run(server, server.origin());
        EXPECT_EQ(runsIn("staging"), 0) << "the run's staged rows went when it ended";
        for (const auto& [file, smallSize] :
             {std::pair{database->path(), smallIndex}, std::pair{database->knowledgePath(), smallKnowledge}}) {
            SCOPED_TRACE(file.filename().string());
            EXPECT_LE(sizeOf(file), 2 * smallSize);
            EXPECT_EQ(sizeOf(walOf(file)), 0u) << "the WAL is truncated";
            EXPECT_EQ(quickCheck(file), "ok");
        }
    }
}

TEST_F(RemoteCatalogueSyncTest, ASecondSyncWaitsForTheFirstInsteadOfSpoilingIt) {
    // Without the wait, the second sync's recovery would empty the first
    // run's staged pages and the first would commit (or fail on) a partial
    // library.
    FakeCatalogueServer first(catalogue(600));
    FakeCatalogueServer second(catalogue(20));
    std::latch firstIsStaging(1);
    std::latch releaseFirst(1);
    first.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
        if (request.query().at("offset") == "250") {
            firstIsStaging.count_down();
            releaseFirst.wait();
        }
        return std::nullopt;
    });
    ManualExecutor otherMain;
    auto firstSync = std::async(std::launch::async, [&] {
        return repository->commitRemoteSync(clientOf(first), "shared", *scheduler,
                                            ResourcePriority::foregroundFreshness, nullptr, {}, otherMain);
    });
    firstIsStaging.wait();
    EXPECT_TRUE(CatalogueSyncExclusion::isHeld(*database));
    auto secondSync = std::async(std::launch::async, [&] {
        return repository->commitRemoteSync(clientOf(second), "other", *scheduler,
                                            ResourcePriority::foregroundFreshness, nullptr, {}, otherMain);
    });
    // The second sync is seen waiting for the slot, before any request.
    EXPECT_TRUE(waitUntil([&] { return CatalogueSyncExclusion::waitingCount(*database) == 1; }))
        << "the second sync never waited";
    EXPECT_TRUE(second.endpointsAsked().empty());
    EXPECT_EQ(secondSync.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    releaseFirst.count_down();
    firstSync.get();
    secondSync.get();
    EXPECT_EQ(liveAlbums("shared").size(), 600u);
    EXPECT_EQ(liveAlbums("other").size(), 20u);
    EXPECT_EQ(runsIn("committed"), 2);
    EXPECT_EQ(runsIn("interrupted"), 0);

    // A waiting caller can be stopped.
    std::stop_source stop;
    stop.request_stop();
    CatalogueSyncExclusion held(*database, {});
    EXPECT_THROW(CatalogueSyncExclusion(*database, stop.get_token()), CancellationError);
}

TEST_F(RemoteCatalogueSyncTest, YieldsToPlaybackBeforeEachPage) {
    FakeCatalogueServer server(catalogue(10));
    scheduler->setPlaybackCritical(true);
    const auto client = clientOf(server);
    auto result = std::async(std::launch::async, [&] {
        return repository->commitRemoteSync(client, "critical", *scheduler, ResourcePriority::foregroundFreshness,
                                            nullptr, {}, main);
    });
    // Throttled at the start and before the artists, then per page (two
    // pages, the second empty) a 0.25 s pause and a throttle: nothing goes
    // on until the clock moves.
    clock.waitForSleepers(1);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    const auto started = clock.now();
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (clock.sleepers() > 0) clock.advanceSeconds(0.05);
    }
    // At least the two throttles before the pages, and per page a pause and
    // a throttle.
    EXPECT_GE(Clock::seconds(clock.now() - started), 2 * 0.12 + 2 * (0.25 + 0.12) - 0.05 - 1e-9);
    EXPECT_EQ(capture.sink().linesContaining("owner=foregroundFreshness decision=throttle").size(), 1u);
    result.get();
    EXPECT_EQ(server.pageOffsets(), (std::vector<std::int64_t>{0, 10}));
    EXPECT_EQ(liveAlbums("critical").size(), 10u);
}

}  // namespace
}  // namespace nadrel::testing
