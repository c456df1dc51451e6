#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

namespace nadrel::testing {
namespace {

constexpr const char* kScanning = R"("scanStatus":{"scanning":true,"count":8,"lastScan":"2024-05-06T07:08:09Z"})";
constexpr const char* kUnchanged = R"("scanStatus":{"scanning":false,"count":8,"lastScan":"2024-05-06T07:08:09Z"})";

class ViewModelCoreFreshnessTest : public ViewModelCoreTest {
protected:
    LibraryViewModel& launched() {
        auto vm = harness.make();
        EXPECT_TRUE(harness.runToEnd([&](auto done) { vm->bootstrap(done); }));
        return *vm;
    }
    /// Index of the first captured line containing `part`, or -1.
    long lineIndex(const std::string& part) const {
        const auto lines = harness.capture.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
};

TEST_F(ViewModelCoreFreshnessTest, TheOutcomeLineNamesEachItemExactly) {
    using Outcome = LibrarySyncCoordinator::FreshnessOutcome;
    Outcome idle;
    idle.trigger = LibraryRefreshTrigger::activation;
    idle.decision = LibraryFreshnessDecision::idle(LibraryFreshnessDecision::IdleReason::checkedRecently);
    idle.durationMilliseconds = 3;
    EXPECT_EQ(LibraryViewModel::logFreshnessOutcome(idle),
              "trigger=activation freshness=idle reason=checkedRecently scan=unavailable session=none "
              "committed=false ms=3");

    Outcome scanned = idle;
    scanned.trigger = LibraryRefreshTrigger::deferred;
    scanned.decision = LibraryFreshnessDecision::probe(LibraryFreshnessDecision::ProbeReason::deferred);
    scanned.scan = LibraryScanFacts{true, std::nullopt, Date::fromUnixSeconds(1)};
    EXPECT_EQ(LibraryViewModel::logFreshnessOutcome(scanned),
              "trigger=deferred freshness=probe trigger=deferred scanning=true count=absent lastScan=published "
              "session=none committed=false ms=3");
}

TEST_F(ViewModelCoreFreshnessTest, ACommitWithoutVersionOrAlbumsShowsZeroAlbumsConnected) {
    FakeCatalogueServer server(viewModelCatalogue(0, 0));
    // Without the extensions the server names no version.
    server.override("getOpenSubsonicExtensions", [](const http::LoopbackRequest&) {
        return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{404, ""});
    });
    harness.saveConnection(server);
    auto& vm = launched();
    EXPECT_EQ(vm.syncState(), "0 albums · Navidrome connected");
    EXPECT_EQ(vm.availability(), LibraryAvailability::empty());
}

TEST_F(ViewModelCoreFreshnessTest, AfterSyncRebuildsThenFlushesThenRefreshesFavourites) {
    harness.settings->set("nadrel.diagnostics.verbose", true);
    FakeCatalogueServer server(viewModelCatalogue(3));
    const auto saved = harness.saveConnection(server);
    harness.make();
    harness.favorites->outbox().enqueue(saved.id, WritebackOutbox::Kind::starAlbum, FakeCatalogueServer::albumID(1));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    ASSERT_TRUE(harness.drainUntil([&] { return lineIndex("api=getStarred2.view") >= 0; }));
    const auto rebuild = lineIndex("[performance] derived-rebuild=");
    const auto star = lineIndex("api=star.view");
    const auto starred = lineIndex("api=getStarred2.view");
    ASSERT_GE(rebuild, 0);
    ASSERT_GE(star, 0);
    EXPECT_LT(rebuild, star);
    EXPECT_LT(star, starred);
}

TEST_F(ViewModelCoreFreshnessTest, AScanningServerLeavesOneDeferredRecheckThatRunsTwentySecondsLater) {
    FakeCatalogueServer server(viewModelCatalogue(2));
    harness.saveConnection(server);
    auto& vm = launched();
    server.setScanStatus(std::string(kScanning));

    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.manualRefresh(done); }));
    EXPECT_EQ(vm.syncState(), "Navidrome is scanning the library. Nadrel will sync when it finishes.");
    EXPECT_EQ(vm.deferredScanRechecks(), 1);
    EXPECT_TRUE(vm.hasDeferredFreshnessTask());
    vm.scheduleDeferredFreshness(20);
    EXPECT_EQ(vm.deferredScanRechecks(), 1) << "the pending recheck stands";

    server.setScanStatus(std::string(kUnchanged));
    harness.clock.waitForSleepers(1);
    harness.clock.advanceSeconds(19.9);
    harness.main.drain();
    EXPECT_TRUE(harness.linesWith("trigger=deferred").empty());
    harness.clock.advanceSeconds(0.1);
    ASSERT_TRUE(harness.drainUntil([&] { return !harness.linesWith("[freshness] trigger=deferred").empty(); }));
    EXPECT_FALSE(vm.hasDeferredFreshnessTask());
}

TEST_F(ViewModelCoreFreshnessTest, ACancelledRecheckNeverRefreshes) {
    auto& vm = launched();
    vm.scheduleDeferredFreshness(20);
    harness.clock.waitForSleepers(1);
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.disconnect(done); }));
    harness.clock.advanceSeconds(60);
    harness.drainUntil([&] { return harness.clock.sleepers() == 0; });
    harness.main.drain();
    EXPECT_TRUE(harness.linesWith("trigger=deferred").empty());
}

TEST_F(ViewModelCoreFreshnessTest, APendingRecheckDoesNotOutliveItsViewModel) {
    auto& vm = launched();
    vm.scheduleDeferredFreshness(20);
    harness.clock.waitForSleepers(1);
    harness.viewModel.reset();
    EXPECT_TRUE(waitUntil([&] { return harness.clock.sleepers() == 0; })) << "the timer stopped sleeping";
}

/// The album-list page a server that keeps inventing albums answers at
/// `offset`: always full, always new, each name followed by `padding`.
std::string inventedAlbumPage(std::int64_t offset, const std::string& padding = {}) {
    std::string body = R"("albumList2":{"album":[)";
    for (std::int64_t index = offset; index < offset + LibraryRepository::kRemoteSyncPageSize; ++index) {
        if (index > offset) body += ',';
        body += R"({"id":"invented-)" + std::to_string(index) + R"(","name":"Invented )" + std::to_string(index) +
                padding + R"(","artist":"Nobody","artistId":"ar-0","songCount":9,"duration":1800})";
    }
    return FakeSubsonicServer::ok(body + "]}");
}

std::uintmax_t folderBytes(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError)) total += it->file_size(entryError);
    }
    return total;
}

TEST_F(ViewModelCoreFreshnessTest, AHostileCatalogueEndsEachRunAsStatedAndLeavesASoundIndex) {
    constexpr std::int64_t kCeiling = 2'000;
    // Two pages of albums named with 20,000 bytes each pass under it, the
    // third passes it (long before the album ceiling).
    constexpr std::int64_t kByteCeiling = 12 * 1024 * 1024;
    harness.repository =
        std::make_shared<LibraryRepository>(harness.database, harness.clock, kCeiling, kByteCeiling);
    FakeCatalogueServer server(viewModelCatalogue(7));
    const auto saved = harness.saveConnection(server);
    auto& vm = launched();
    ASSERT_EQ(harness.albumRows(saved.id), 7);

    const auto titleOf = [&](const std::string& id) -> std::string {
        for (const auto& album : harness.database->albums(std::nullopt, saved.id))
            if (album.id == id) return album.title;
        return "<missing>";
    };
    const auto single = [&](const char* sql) {
        sqlite::Connection db(harness.database->path());
        auto statement = db.prepare(sql);
        return statement.step() ? statement.text(0) : std::string("<no row>");
    };
    std::atomic<std::uintmax_t> peakBytes{0};
    std::uintmax_t bytesBefore = 0;
    // Endless full pages of new albums, the data folder's size noted at each.
    const auto inventAlbumsForEver = [&](std::string padding) {
        bytesBefore = folderBytes(harness.folder.path());
        peakBytes = bytesBefore;
        server.override("getAlbumList2", [&, padding](const http::LoopbackRequest& request) {
            const auto bytes = folderBytes(harness.folder.path());
            if (bytes > peakBytes) peakBytes = bytes;
            return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{
                200, inventedAlbumPage(std::stoll(request.query().at("offset")), padding)});
        });
    };
    // The first page with one album's title written as `title` (raw JSON).
    const auto retitleOnFirstPage = [&](std::int64_t album, std::string title) {
        server.override("getAlbumList2", [&, album, title](const http::LoopbackRequest& request) {
            if (request.query().at("offset") != "0") return std::optional<FakeSubsonicServer::Reply>();
            std::string page = server.pageBody(0, 250);
            const std::string plain = "Album " + FakeCatalogueServer::albumID(album).substr(3);
            page.replace(page.find(plain), plain.size(), title);
            return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{200, page});
        });
    };
    const auto expectOneRepairLine = [&] {
        const auto repaired = harness.linesWith("text=ill-formed-utf8-replaced");
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_NE(repaired[0].find("[navidrome] endpoint=getAlbumList2"), std::string::npos) << repaired[0];
    };
    const auto expectRunGoneAndSpaceBack = [&] {
        EXPECT_EQ(single("SELECT COUNT(*) FROM staging_albums;"), "0") << "the staged rows go at once";
        EXPECT_EQ(single("SELECT COUNT(*) FROM sync_runs WHERE state='staging';"), "0");
        EXPECT_LE(folderBytes(harness.folder.path()), 2 * bytesBefore) << "the data folder gives its space back";
    };

    struct Row {
        const char* name;
        std::function<void()> arrange;
        bool commits;
        std::int64_t albums;  // live albums after the run
        std::function<void()> check;
    };
    const std::vector<Row> rows{
        {"a server that never stops inventing albums", [&] { inventAlbumsForEver({}); }, false, 7,
         [&] {
             EXPECT_EQ(server.pageOffsets().back(), kCeiling) << "the page that passes the ceiling is the last";
             EXPECT_EQ(harness.linesWith("state=failed reason=album-ceiling listed=2250 ceiling=2000").size(), 1u);
             expectRunGoneAndSpaceBack();
             // The data folder grew by under 2 KiB a listed album, WAL
             // included (a staged album is some 350 bytes).
             EXPECT_LT(peakBytes.load(), bytesBefore + kCeiling * 2048);
             server.clearOverride("getAlbumList2");
         }},
        {"a server that names endless albums with 20,000 bytes each",
         [&] { inventAlbumsForEver(std::string(20'000, 'n')); }, false, 7,
         [&] {
             EXPECT_EQ(server.pageOffsets().back(), 500) << "the reply that passes the byte ceiling is the last";
             const auto ended = harness.linesWith("state=failed reason=byte-ceiling replyBytes=");
             ASSERT_EQ(ended.size(), 1u);
             EXPECT_TRUE(ended[0].ends_with(" ceiling=" + std::to_string(kByteCeiling))) << ended[0];
             expectRunGoneAndSpaceBack();
             // Two pages staged (some 10 MB) and their WAL.
             EXPECT_LT(peakBytes.load(), bytesBefore + 2 * kByteCeiling);
             server.clearOverride("getAlbumList2");
         }},
        {"an album listed on two pages, an artist listed twice",
         [&] {
             server.setAlbumCount(300);
             server.override("getAlbumList2", [&](const http::LoopbackRequest& request) {
                 if (request.query().at("offset") != "250") return std::optional<FakeSubsonicServer::Reply>();
                 std::string page = server.pageBody(250, 250);
                 const auto moved = R"({"id":")" + FakeCatalogueServer::albumID(10) + R"(","name":"Moved Album"})";
                 page.insert(page.find('[') + 1, moved + ",");
                 return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{200, page});
             });
             server.override("getArtists", [](const http::LoopbackRequest&) {
                 return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{
                     200, FakeSubsonicServer::ok(R"("artists":{"index":[)"
                                                 R"({"name":"A","artist":[{"id":"ar-0","name":"Ann","albumCount":1}]},)"
                                                 R"({"name":"Z","artist":[{"id":"ar-0","name":"Zed","albumCount":2},)"
                                                 R"({"id":"ar-1","name":"Bo","albumCount":1}]}]})")});
             });
         },
         true, 300,
         [&] {
             EXPECT_EQ(titleOf(FakeCatalogueServer::albumID(10)), "Moved Album") << "the later page wins";
             EXPECT_EQ(harness.linesWith("duplicates-dropped albums=1 artists=1").size(), 1u);
             const auto artists = harness.database->artists(std::nullopt, saved.id);
             ASSERT_EQ(artists.size(), 2u);
             EXPECT_EQ(artists[0].id == "ar-0" ? artists[0].name : artists[1].name, "Zed");
             server.clearOverride("getAlbumList2");
             server.clearOverride("getArtists");
         }},
        {"one title in another encoding", [&] { retitleOnFirstPage(3, "Caf\xE9 Bleu"); }, true, 300,
         [&] {
             EXPECT_EQ(titleOf(FakeCatalogueServer::albumID(3)), "Caf\uFFFD Bleu");
             EXPECT_EQ(titleOf(FakeCatalogueServer::albumID(4)), "Album 000004");
             expectOneRepairLine();
             server.clearOverride("getAlbumList2");
         }},
        {"one title with an escaped lone surrogate", [&] { retitleOnFirstPage(5, R"(lone \ud800 x)"); }, true, 300,
         [&] {
             EXPECT_EQ(titleOf(FakeCatalogueServer::albumID(5)), "lone \uFFFD x");
             EXPECT_EQ(titleOf(FakeCatalogueServer::albumID(3)), "Album 000003");
             expectOneRepairLine();
             server.clearOverride("getAlbumList2");
         }},
        {"a reply that is not JSON at all",
         [&] {
             server.override("getAlbumList2", [](const http::LoopbackRequest&) {
                 return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{200, "\xFF\xFE<html>"});
             });
         },
         false, 300,
         [&] {
             EXPECT_EQ(vm.errorMessage()->diagnosticCode, "libraryRead");
             server.clearOverride("getAlbumList2");
         }},
    };
    int scanCount = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness.capture.sink().clear();
        vm.dismissError();
        // A song count the watermark has not seen, so the check syncs.
        server.setScanStatus(R"("scanStatus":{"scanning":false,"count":)" + std::to_string(++scanCount) + "}");
        row.arrange();
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.manualRefresh(done); }));
        if (row.commits) {
            EXPECT_EQ(vm.errorMessage(), std::nullopt);
            EXPECT_TRUE(vm.syncState().starts_with(std::to_string(row.albums) + " albums · Navidrome ")) << vm.syncState();
        } else {
            ASSERT_TRUE(vm.errorMessage()) << "a failed manual check is shown";
            EXPECT_EQ(vm.errorMessage()->title, "Library could not be loaded");
        }
        EXPECT_EQ(harness.albumRows(saved.id), row.albums) << "the previous catalogue stays where the run failed";
        row.check();
        EXPECT_EQ(single("PRAGMA quick_check;"), "ok");
    }
}

// A sync the program stopped had an answer from the server: the launch's
// failure line names the case, and the status row says what happened in
// the sync's own words instead of "did not answer"; a later check does the
// same, and a manual one shows the case's code in its error too.
TEST_F(ViewModelCoreFreshnessTest, ASyncThatWasStoppedSaysWhyInTheLogAndTheStatus) {
    constexpr std::int64_t kAlbumCeiling = 600;
    constexpr std::int64_t kByteCeiling = 1024 * 1024;
    const struct {
        const char* name;
        std::int64_t albumCeiling;
        std::int64_t byteCeiling;
        std::function<void(FakeCatalogueServer&)> misbehave;
        std::string code;
        std::string status;
    } rows[] = {
        {"the album ceiling", kAlbumCeiling, LibraryRepository::kRemoteSyncReplyByteCeiling,
         [](FakeCatalogueServer& server) {
             server.override("getAlbumList2", [](const http::LoopbackRequest& request) {
                 return std::optional<FakeSubsonicServer::Reply>(
                     FakeSubsonicServer::Reply{200, inventedAlbumPage(std::stoll(request.query().at("offset")))});
             });
         },
         "tooManyAlbums", "The server listed more than 600 albums; Nadrel kept the previous library intact."},
        {"the byte ceiling", LibraryRepository::kRemoteSyncAlbumCeiling, kByteCeiling,
         [](FakeCatalogueServer& server) {
             server.override("getAlbumList2", [](const http::LoopbackRequest& request) {
                 return std::optional<FakeSubsonicServer::Reply>(FakeSubsonicServer::Reply{
                     200, inventedAlbumPage(std::stoll(request.query().at("offset")), std::string(2'000, 'n'))});
             });
         },
         "tooManyReplyBytes",
         "The server sent more than 1048576 bytes of library; Nadrel kept the previous library intact."},
        {"a repeated page", LibraryRepository::kRemoteSyncAlbumCeiling, LibraryRepository::kRemoteSyncReplyByteCeiling,
         [](FakeCatalogueServer& server) {
             server.setAlbumCount(300);
             server.setIgnoresOffset(true);
         },
         "librarySyncRepeatedPage", "The server repeated a library page; Nadrel kept the previous library intact."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ViewModelHarness h;
        h.repository = std::make_shared<LibraryRepository>(h.database, h.clock, row.albumCeiling, row.byteCeiling);
        FakeCatalogueServer server(viewModelCatalogue(2));
        const auto saved = h.saveConnection(server);
        h.seedAlbums(saved.id, 2);
        row.misbehave(server);
        auto vm = h.make();
        ASSERT_TRUE(h.runToEnd([&](auto done) { vm->bootstrap(done); }));
        EXPECT_EQ(h.linesWith("[freshness] trigger=launch state=failed code=" + row.code).size(), 1u);
        EXPECT_EQ(vm->syncState(), row.status);
        EXPECT_EQ(vm->availability(), LibraryAvailability::showingLibrary(true));
        EXPECT_EQ(h.albumRows(saved.id), 2) << "the previous library stays";

        // The same for a check a trigger asks for after the launch, and a manual one.
        h.clock.advanceSeconds(3600);
        vm->dismissError();
        ASSERT_TRUE(h.runToEnd([&](auto done) { vm->refresh(LibraryRefreshTrigger::activation, done); }));
        EXPECT_EQ(h.linesWith("[freshness] trigger=activation state=failed code=" + row.code).size(), 1u);
        EXPECT_EQ(vm->syncState(), row.status) << "not the sync's last progress";
        h.clock.advanceSeconds(3600);
        ASSERT_TRUE(h.runToEnd([&](auto done) { vm->manualRefresh(done); }));
        ASSERT_TRUE(vm->errorMessage());
        EXPECT_EQ(vm->errorMessage()->diagnosticCode, row.code);
        EXPECT_EQ(vm->errorMessage()->title, "Library could not be loaded");
        EXPECT_EQ(vm->syncState(), row.status);
    }
}

}  // namespace
}  // namespace nadrel::testing
