#pragma once

// The view model's scrobbling, favourites and lyrics against a loopback
// Subsonic server and a loopback LRCLIB, with the real favourites store,
// outbox, flusher and lyrics cache of the view model harness.

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Services/Lyrics/LRCLIBLyricsProvider.hpp"
#include "Nadrel/ViewModel/ScrobbleTimer.hpp"
#include "tests/Nadrel/Server/FakeSubsonicServer.hpp"
#include "tests/Nadrel/Services/FakeLRCLIB.hpp"
#include "tests/Nadrel/Services/FakeLastFM.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <vector>

namespace nadrel {

/// Reaches the view model's plain state the way a connected session leaves
/// it, without running a sync.
struct ViewModelServicesTestAccess {
    static void connect(LibraryViewModel& viewModel, const NadrelServer& server,
                        std::optional<NavidromeClient> client, std::optional<ServerCapabilities> capabilities) {
        viewModel.activeServer_ = server;
        viewModel.client_ = std::move(client);
        viewModel.serverCapabilities_ = std::move(capabilities);
    }
    static std::shared_ptr<ScrobbleTimer> scrobbleTimer(LibraryViewModel& viewModel) {
        return viewModel.scrobbleTimer_;
    }
    static FavoritesRepository& favorites(LibraryViewModel& viewModel) { return *viewModel.favoritesRepository_; }
};

namespace testing {

class ViewModelServicesTest : public ::testing::Test {
protected:
    static constexpr const char* kUser = "listener";
    static constexpr const char* kPassword = "secret password";

    ViewModelServicesTest() {
        for (const char* endpoint : {"star.view", "unstar.view", "scrobble.view"})
            server.on(endpoint, FakeSubsonicServer::Reply(200, FakeSubsonicServer::ok()));
        harness.settings->set(LRCLIBLyricsProvider::kBaseURLKey, lrclib.base());
        lastFM.configure(*harness.settings);
        vm = harness.make();
        serverIdentity.id = "s1";
        serverIdentity.baseURL = server.origin();
        serverIdentity.username = kUser;
        serverIdentity.displayName = "Home";
    }

    NavidromeClient client() const {
        return NavidromeClient{server.origin(), {kUser, kPassword}, {}, "lan", harness.httpSession};
    }
    /// An installed session: the active server, and its client unless told.
    void connect(bool withClient = true, std::optional<ServerCapabilities> capabilities = ServerCapabilities{}) {
        ViewModelServicesTestAccess::connect(*vm, serverIdentity, withClient ? std::optional(client()) : std::nullopt,
                                             std::move(capabilities));
    }

    static Track track(const std::string& id, std::optional<double> duration = 200) {
        Track t;
        t.id = id;
        t.albumID = "al1";
        t.serverID = "s1";
        t.title = "Song " + id;
        t.duration = duration;
        return t;
    }
    static Album album(const std::string& id = "al1") {
        Album a;
        a.id = id;
        a.serverID = "s1";
        a.title = "Record";
        a.artistName = "Band";
        return a;
    }

    // --- the playback session as the coordinator would move it ---
    PlaybackSession& session() { return vm->playback()->session(); }
    void play(const std::string& trackID) {
        const auto lease = session().begin(trackID);
        ResolvedDelivery delivery;
        delivery.generation = session().deliveryGeneration();
        session().markBuffering(delivery, lease);
        session().markPlaying(lease, 0);
        ASSERT_EQ(session().snapshot().state, PlaybackSession::State::playing);
    }

    // --- the scrobble timer, one second at a time ---
    ScrobbleTimer* timer() { return ViewModelServicesTestAccess::scrobbleTimer(*vm).get(); }
    /// Keeps the current timer alive past its replacement.
    std::shared_ptr<ScrobbleTimer> holdTimer() { return ViewModelServicesTestAccess::scrobbleTimer(*vm); }
    void passSecond() {
        auto* current = timer();
        ASSERT_NE(current, nullptr);
        ASSERT_TRUE(waitUntil([&] { return current->isAsleep(); })) << "the timer ended";
        const auto before = current->secondsHandedOver();
        harness.clock.advanceSeconds(1);
        ASSERT_TRUE(waitUntil([&] { return current->secondsHandedOver() > before; }));
        harness.main.drain();
    }
    void passSeconds(int count) {
        for (int i = 0; i < count && !HasFatalFailure(); ++i) passSecond();
    }
    /// Plays the main thread until the background work started so far has
    /// ended: a barrier that needs every worker of the harness's pool of
    /// four, taken a few times because a result may start more work.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            harness.main.drain();
            std::latch everyWorker(4);
            std::vector<Task<void>> barrier;
            for (int i = 0; i < 4; ++i)
                barrier.push_back(harness.pool.submit([&](std::stop_token) { everyWorker.arrive_and_wait(); }));
            for (auto& task : barrier) task.wait();
        }
        harness.main.drain();
    }

    // --- what was stored and sent ---
    FavoritesRepository& favorites() { return ViewModelServicesTestAccess::favorites(*vm); }
    std::vector<WritebackOutbox::Entry> outbox() { return favorites().outbox().entries("s1"); }
    std::vector<std::string> outboxKinds() {
        std::vector<std::string> kinds;
        for (const auto& entry : outbox()) kinds.push_back(std::string(rawValue(entry.kind)) + ":" + entry.entityID);
        return kinds;
    }
    std::vector<std::map<std::string, std::string>> asked(const std::string& endpoint) const {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& request : server.requests())
            if (FakeSubsonicServer::endpointOf(request) == endpoint) out.push_back(request.query());
        return out;
    }
    /// Makes a store file unwritable: a folder where the file should go
    /// makes every atomic replace fail (the tests run as root, where
    /// permissions would not).
    void blockFile(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "blocked");
    }

    ViewModelHarness harness;
    FakeSubsonicServer server{kUser, kPassword};
    FakeLRCLIB lrclib;
    FakeLastFM lastFM;
    std::shared_ptr<LibraryViewModel> vm;
    NadrelServer serverIdentity;
};

}  // namespace testing
}  // namespace nadrel
