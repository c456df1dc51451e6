#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nadrel::testing
