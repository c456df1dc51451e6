#pragma once

// A view model in a temporary folder on the real index, connection store,
// sync coordinator, offline store and favourites files, with a manual main
// thread, a fake clock, in-memory settings and keychain, and fake playback
// backends. Blocking work runs on a small task pool of the fixture; tests
// play the main thread with drainUntil().

#include "tests/Nadrel/Playback/Coordinator/CoordinatorTestSupport.hpp"
#include "tests/Nadrel/Library/LibraryDatabaseTestSupport.hpp"
#include "tests/Nadrel/Sync/FakeCatalogueServer.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"

#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Nadrel/Server/KeychainStore.hpp"
#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "Nadrel/Services/Favorites/FavoriteStore.hpp"
#include "Nadrel/Services/Favorites/FavoritesRepository.hpp"
#include "Nadrel/Services/LastFM/LastFMWebService.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"
#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "Nadrel/Services/Writeback/WritebackFlusher.hpp"
#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "tests/Support/FakeClock.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "tests/Support/MemorySecretStore.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace nadrel::testing {

/// A catalogue of `albums` albums by `artists` artists.
inline FakeCatalogueServer::Options viewModelCatalogue(std::int64_t albums, std::int64_t artists = 2) {
    FakeCatalogueServer::Options options;
    options.albumCount = albums;
    options.artistCount = artists;
    return options;
}

/// Every service of the view model, built in a temporary folder. Build the
/// view model with make() after adjusting what a test needs (settings,
/// saved connection, index rows).
class ViewModelHarness {
public:
    ViewModelHarness() {
        setDefaultSettings(settings);
        database = std::make_shared<LibraryDatabase>(folder / "library");
        repository = std::make_shared<LibraryRepository>(database, clock);
        connections = std::make_shared<ConnectionStore>(KeychainStore(secrets), folder / "connection");
    }

    ~ViewModelHarness() {
        viewModel.reset();
        // Work still queued for the main thread may hold services; run it
        // so nothing outlives the fixture's folders.
        main.drain();
    }

    ViewModelHarness(const ViewModelHarness&) = delete;
    ViewModelHarness& operator=(const ViewModelHarness&) = delete;

    LibraryViewModel::Dependencies dependencies() {
        LibraryViewModel::Dependencies d;
        d.main = &main;
        d.clock = &clock;
        d.settings = settings.get();
        d.runBlocking = [this](std::function<void()> job) {
            {
                std::lock_guard lock(heldMutex);
                if (holdBlocking) {
                    held.push_back(std::move(job));
                    return;
                }
            }
            pool.submit([job = std::move(job)](std::stop_token) { job(); });
        };
        d.repository = repository;
        d.connections = connections;
        d.scheduler = scheduler;
        d.artworkPresentation = std::make_shared<ArtworkPresentationStore>();

        LibrarySyncCoordinator::Environment environment;
        environment.clock = &clock;
        environment.routeAuthority = &authority;
        environment.settings = settings.get();
        d.syncCoordinator =
            std::make_shared<LibrarySyncCoordinator>(repository, connections, scheduler, main, std::move(environment));

        auto offlineStore = std::make_shared<OfflineDownloadStore>(folder / "Offline", clock);
        d.offlineDownloads = std::make_shared<OfflineDownloadManager>(offlineStore, scheduler, httpSession);
        d.favoritesRepository = std::make_shared<FavoritesRepository>(
            std::make_unique<FavoriteStore>(folder / "favorites"),
            std::make_unique<WritebackOutbox>(folder / "favorites", clock),
            std::make_unique<WritebackFlusher>(lastFMAccount, lastFMService, clock), lastFMAccount);
        favorites = d.favoritesRepository;
        d.enrichmentRepository = std::make_shared<EnrichmentRepository>(*settings);

        PlaybackCoordinator::Environment playbackEnvironment;
        playbackEnvironment.main = &main;
        playbackEnvironment.settings = settings.get();
        playbackEnvironment.mediaClock = &clock;
        playbackEnvironment.scheduler = scheduler.get();
        playbackEnvironment.standardBackend = standardOverride ? standardOverride : standardBackend;
        playbackEnvironment.exclusiveBackend = exclusiveOverride ? exclusiveOverride : exclusiveBackend;
        playbackEnvironment.nowPlaying = nowPlaying;
        playbackEnvironment.remoteCommands = nowPlaying;
        playbackEnvironment.runBlocking = d.runBlocking;
        playbackEnvironment.random = [](std::uint64_t bound) { return bound - 1; };
        playbackEnvironment.connectFirstText = [] { return std::string("Connect to Navidrome before playing."); };
        d.playback = PlaybackCoordinator::create(std::move(playbackEnvironment));
        return d;
    }

    std::shared_ptr<LibraryViewModel> make() {
        viewModel = LibraryViewModel::create(dependencies());
        return viewModel;
    }

    /// Releases the held blocking job at `index` (in order of submission)
    /// to the pool.
    void releaseHeld(std::size_t index) {
        std::function<void()> job;
        {
            std::lock_guard lock(heldMutex);
            job = std::move(held.at(index));
            held.at(index) = nullptr;
        }
        if (job) pool.submit([job = std::move(job)](std::stop_token) { job(); });
    }
    /// Stops holding and releases every held job.
    void releaseAllHeld() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(heldMutex);
            holdBlocking = false;
            jobs.swap(held);
        }
        for (auto& job : jobs)
            if (job) pool.submit([job = std::move(job)](std::stop_token) { job(); });
    }

    /// Saves a connection to the server as the connection sheet would.
    NadrelServer saveConnection(const FakeCatalogueServer& server, const std::string& displayName = "Den") {
        NadrelServer saved;
        saved.baseURL = server.origin();
        saved.id = server.origin();
        saved.username = "ann";
        saved.displayName = displayName;
        connections->save(saved, credentials);
        return saved;
    }

    /// Commits `count` albums (and one artist) of the server into the index.
    void seedAlbums(const std::string& serverID, int count) {
        std::vector<Album> albums;
        for (int i = 0; i < count; ++i)
            albums.push_back(makeAlbum(serverID, "seed-" + std::to_string(i), "Seed " + std::to_string(i), "Ann"));
        commitCatalog(*database, serverID, albums, {makeArtist(serverID, "ar-Ann", "Ann")});
    }

    std::int64_t albumRows(const std::string& serverID) {
        sqlite::Connection db(database->path());
        auto statement = db.prepare("SELECT COUNT(*) FROM server_albums WHERE server_id=?;");
        statement.bind(1, serverID);
        return statement.step() ? statement.int64(0) : -1;
    }

    /// Plays the main thread until `condition` holds; false after the bound.
    template <typename Condition>
    bool drainUntil(Condition&& condition) {
        return waitUntil([&] {
            main.drain();
            return condition();
        });
    }

    /// Runs an operation that takes a Done to its end.
    template <typename Start>
    bool runToEnd(Start&& start) {
        bool ended = false;
        start([&ended] { ended = true; });
        return drainUntil([&] { return ended; });
    }

    /// The captured lines that contain `part`.
    std::vector<std::string> linesWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& line : capture.lines())
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    TempFolder folder;
    log::ScopedCapture capture;
    ManualExecutor main;
    FakeClock clock;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
    NavidromeRouteAuthority authority;
    std::shared_ptr<ResourceScheduler> scheduler = std::make_shared<ResourceScheduler>(clock);
    std::shared_ptr<http::HttpSession> httpSession = std::make_shared<http::HttpSession>();
    NadrelLastFMAccountStore lastFMAccount{*settings, KeychainStore(secrets)};
    LastFMWebService lastFMService{httpSession, *settings};
    std::shared_ptr<FakeBackend> standardBackend = std::make_shared<FakeBackend>("standard", main);
    std::shared_ptr<FakeBackend> exclusiveBackend = std::make_shared<FakeBackend>("exclusive", main);
    /// When set before dependencies(), the backends instead of the fakes.
    std::shared_ptr<NadrelPlaybackBackend> standardOverride;
    std::shared_ptr<NadrelPlaybackBackend> exclusiveOverride;
    /// The desktop's media controls, as the coordinator's now-playing and command centre.
    std::shared_ptr<MemoryNowPlayingCenter> nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
    std::shared_ptr<LibraryDatabase> database;
    std::shared_ptr<LibraryRepository> repository;
    std::shared_ptr<ConnectionStore> connections;
    const NavidromeCredentials credentials{"ann", "sesame"};
    std::mutex heldMutex;
    bool holdBlocking = false;
    std::deque<std::function<void()>> held;
    TaskPool pool{4};
    std::shared_ptr<FavoritesRepository> favorites;
    std::shared_ptr<LibraryViewModel> viewModel;
};

/// The fixture of the view model's core tests.
class ViewModelCoreTest : public ::testing::Test {
protected:
    ViewModelHarness harness;
};

}  // namespace nadrel::testing
