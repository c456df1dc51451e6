/*
 * Checks what happens to a launched view model when its server is removed, refreshed by hand or
 * given a streaming policy. Most tests save a connection to a fake server, launch, act, and then
 * compare the view model with what is left in the database, settings, connection store and log.
 * Two of them overlap a disconnect with other work to pin the order: a running check ends before
 * the disconnect does, and a refresh asked for meanwhile comes after it.
 */
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace nadrel::testing {
namespace {

class ViewModelCoreServerTest : public ViewModelCoreTest {
protected:
    // Uses EXPECT because gtest's ASSERT macros work only in functions returning void; a failed
    // launch is reported and the test goes on. The harness keeps the view model alive, so the
    // reference stays valid after the local pointer is gone.
    LibraryViewModel& launched() {
        auto vm = harness.make();
        EXPECT_TRUE(harness.runToEnd([&](auto done) { vm->bootstrap(done); }));
        return *vm;
    }
    // Has to give the same path the connection store writes to, so it uses the store's own
    // encoding of the server id. The failing-save test depends on that match.
    std::filesystem::path policyFile(const std::string& serverID) const {
        return harness.folder / "connection" /
               ("streaming-policy-" + ConnectionStore::encodedServerID(serverID) + ".json");
    }
    static sorvan::SVStreamingPolicy mp3Everywhere() {
        const sorvan::SVStreamProfile mp3{sorvan::SVStreamingFormat::mp3, 192};
        return {mp3, mp3, mp3};
    }
};

TEST_F(ViewModelCoreServerTest, DisconnectClearsTheServerAndKeepsWhatIsLocal) {
    FakeCatalogueServer server(viewModelCatalogue(4));
    const auto saved = harness.saveConnection(server);
    auto& vm = launched();
    // Makes sure the sync stored all 4 rows, so that the 0 after the disconnect shows a removal
    // and not an index that was empty all along.
    ASSERT_EQ(harness.albumRows(saved.id), 4);

    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.disconnect(done); }));
    EXPECT_EQ(harness.albumRows(saved.id), 0);
    EXPECT_FALSE(harness.settings->value(LibraryViewModel::kActiveServerIdentityKey));
    EXPECT_FALSE(harness.connections->load());
    EXPECT_FALSE(vm.activeServer());
    EXPECT_FALSE(vm.client());
    EXPECT_FALSE(vm.serverCapabilities());
    EXPECT_FALSE(vm.capabilityRegistry());
    EXPECT_FALSE(vm.playback()->configuredPublicClient());
    EXPECT_EQ(vm.availability(), LibraryAvailability::empty());
    EXPECT_EQ(vm.syncState(), "Not connected");
    EXPECT_EQ(harness.linesWith("[library] disconnect server=" + saved.id + " index=cleared offline=kept").size(), 1u);
}

TEST_F(ViewModelCoreServerTest, DisconnectWithoutAServerStillResetsAndSaysNone) {
    auto& vm = launched();
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.disconnect(done); }));
    EXPECT_EQ(vm.syncState(), "Not connected");
    EXPECT_EQ(harness.linesWith("[library] disconnect server=none index=cleared offline=kept").size(), 1u);
}

TEST_F(ViewModelCoreServerTest, DisconnectDuringASyncWaitsForItAndDropsWhatItFound) {
    FakeCatalogueServer server(viewModelCatalogue(600));
    const auto saved = harness.saveConnection(server);
    // Both flags are atomic because the server's handler may run on another thread than the test:
    // pageAsked tells the test that the sync is under way, release lets the handler answer.
    std::atomic<bool> pageAsked{false};
    std::atomic<bool> release{false};
    server.override("getAlbumList2", [&](const http::LoopbackRequest&) -> std::optional<FakeSubsonicServer::Reply> {
        pageAsked = true;
        // Holds the album page back, so the check is certainly still running when the test
        // disconnects.
        waitUntil([&] { return release.load(); });
        return std::nullopt;  // then the ordinary page
    });
    auto vm = harness.make();
    bool launchEnded = false;
    vm->bootstrap([&] { launchEnded = true; });
    ASSERT_TRUE(harness.drainUntil([&] { return pageAsked.load(); }));
    ASSERT_TRUE(vm->isFreshnessCheckRunning());

    bool disconnected = false;
    vm->disconnect([&] { disconnected = true; });
    // Gives the disconnect a chance to finish too early; without this drain the expectation below
    // would hold simply because nothing had run.
    harness.main.drain();
    EXPECT_FALSE(disconnected) << "it waits for the running check";
    release = true;
    // Both completions must come: the launch still reports its end although its check was
    // overtaken and logged as stale.
    ASSERT_TRUE(harness.drainUntil([&] { return disconnected && launchEnded; }));

    EXPECT_EQ(harness.albumRows(saved.id), 0) << "no rows of the removed server";
    EXPECT_FALSE(harness.connections->load()) << "the check did not save the server again";
    EXPECT_FALSE(harness.settings->value(LibraryViewModel::kActiveServerIdentityKey));
    EXPECT_FALSE(vm->activeServer());
    EXPECT_EQ(vm->syncState(), "Not connected");
    EXPECT_EQ(vm->availability(), LibraryAvailability::empty());
    EXPECT_EQ(harness.linesWith("[freshness] trigger=launch state=stale").size(), 1u);
    EXPECT_TRUE(vm->hasFinishedInitialRead());
}

TEST_F(ViewModelCoreServerTest, AManualRefreshDuringADisconnectRunsAfterIt) {
    FakeCatalogueServer server(viewModelCatalogue(2));
    harness.saveConnection(server);
    auto& vm = launched();
    bool disconnected = false;
    bool refreshed = false;
    vm.disconnect([&] { disconnected = true; });
    // Asked for while the disconnect is still pending. The flag is read inside the completion,
    // since that is the moment that shows which of the two ended first.
    vm.manualRefresh([&] {
        EXPECT_TRUE(disconnected);
        refreshed = true;
    });
    ASSERT_TRUE(harness.drainUntil([&] { return refreshed; }));
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_EQ(vm.errorMessage()->diagnosticCode, "noSavedServer") << "the removed server is not found again";
    EXPECT_FALSE(harness.connections->load());
}

TEST_F(ViewModelCoreServerTest, ManualRefreshWithoutAServerRaisesTheLogicError) {
    auto& vm = launched();
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.manualRefresh(done); }));
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_EQ(vm.errorMessage()->diagnosticCode, "noSavedServer");
    EXPECT_EQ(vm.errorMessage()->title, "Can’t connect to the server");
    EXPECT_EQ(vm.errorMessage()->message, "Connect to Navidrome before playing.");
    EXPECT_EQ(harness.linesWith("[ui] logic-error code=noSavedServer").size(), 1u);
}

TEST_F(ViewModelCoreServerTest, TheStreamingPolicyIsSavedOnlyForAnActiveServer) {
    {
        auto& vm = launched();
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.setStreamingPolicy(mp3Everywhere(), done); }));
        // Without a server the policy still takes effect in the view model and in playback; it is
        // just not written to a file, which the directory scan below confirms.
        EXPECT_EQ(vm.streamingPolicy(), mp3Everywhere());
        EXPECT_EQ(vm.playback()->streamingPolicy(), mp3Everywhere());
        for (const auto& entry : std::filesystem::directory_iterator(harness.folder / "connection"))
            EXPECT_EQ(entry.path().filename().string().find("streaming-policy-"), std::string::npos);
    }
    // A second harness with its own folder, so the case with a server starts fresh and the saved
    // policy can only come from the call below.
    ViewModelHarness h;
    FakeCatalogueServer server(viewModelCatalogue(1));
    const auto saved = h.saveConnection(server);
    auto vm = h.make();
    ASSERT_TRUE(h.runToEnd([&](auto done) { vm->bootstrap(done); }));
    ASSERT_TRUE(h.runToEnd([&](auto done) { vm->setStreamingPolicy(mp3Everywhere(), done); }));
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(h.connections->streamingPolicy(saved.id), mp3Everywhere());
}

TEST_F(ViewModelCoreServerTest, AFailingPolicySaveShowsTheErrorAndKeepsThePolicy) {
    FakeCatalogueServer server(viewModelCatalogue(1));
    const auto saved = harness.saveConnection(server);
    auto& vm = launched();
    // A folder where the file belongs: the atomic write cannot replace it.
    std::filesystem::create_directories(policyFile(saved.id) / "blocker");
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm.setStreamingPolicy(mp3Everywhere(), done); }));
    ASSERT_TRUE(vm.errorMessage());
    // The failed save is reported but not rolled back: the new policy stays active in the view
    // model and in playback.
    EXPECT_EQ(vm.streamingPolicy(), mp3Everywhere());
    EXPECT_EQ(vm.playback()->streamingPolicy(), mp3Everywhere());
}

}  // namespace
}  // namespace nadrel::testing
