#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"
#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Nadrel/Errors/NadrelUserFacingError.hpp"
#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/SearchSnapshot.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Offline/AlbumDownloadProgress.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackSignalPath.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Server/NavidromeRoute.hpp"
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"
#include "Nadrel/ViewModel/LibraryAvailability.hpp"
#include "Nadrel/ViewModel/ViewModelTask.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Time/Date.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nadrel {

class ArtworkDiagnostics;
class ArtworkPresentationStore;
class ArtworkRepository;
class ConnectionStore;
class EnrichmentRepository;
class FavoritesRepository;
class LibrarySyncCancellation;
class OfflineDownloadManager;
class PCMSource;
class PlaybackCoordinator;
class ResourceScheduler;
class Settings;

/// The one object behind the main window: it publishes everything the views
/// show and carries out every user action, and it owns the window's service
/// objects for the window's whole lifetime.
///
/// Main thread only: every field is read and written on the MainExecutor.
/// Blocking service calls run through `runBlocking` off the main thread and
/// come back to the main thread with their result; the work holds the view
/// model weakly (so the view model lives in a shared_ptr) and stops at its
/// std::stop_token. Because other main-thread work runs between a call and
/// its result, results re-check generations, identities and epochs before
/// they publish.
///
/// Asynchronous operations take an optional `Done`, called once on the main
/// thread when the operation has ended (also when it ended without effect).
///
/// Published fields notify the observers (the Qt bridge) with their Field
/// after every real change; assigning an equal value notifies nobody.
class LibraryViewModel : public std::enable_shared_from_this<LibraryViewModel> {
public:
    using LibraryAvailability = nadrel::LibraryAvailability;
    using Done = std::function<void()>;
    /// Runs blocking work off the main thread (a task pool in the program).
    using BlockingRunner = std::function<void(std::function<void()>)>;

    /// One value per published field.
    enum class Field {
        selectedTab,
        availability,
        presentation,
        searchText,
        searchResults,
        selectedAlbum,
        selectedArtist,
        detailTracks,
        lyricsTrackID,
        lyricsDocuments,
        isLoadingLyrics,
        isLoadingDetail,
        nowPlayingText,
        favoriteAlbumIDs,
        favoriteArtistIDs,
        syncState,
        syncProgress,
        errorMessage,
        cellularPlaybackBlocked,
        offlineStates,
        downloadProgress,
        offlineStorageUsage,
        offlineAlbums,
        offlineArtworkFiles,
        offlineStorageLimitBytes,
        streamingPolicy,
        artworkGeneration,
        serverCapabilities,
        capabilityRegistry,
        outputStatus,
        signalPath,
        playbackDeliveryKind,
        playbackRoute,
    };
    static constexpr int kFieldCount = static_cast<int>(Field::playbackRoute) + 1;
    /// The field's name as declared ("syncState"); the bridge's property
    /// of the same name notifies with the signal "<name>Changed".
    static std::string_view fieldName(Field field) noexcept;

    using Observer = std::function<void(Field)>;

    /// A recent lane request of one artwork key.
    struct ArtworkLaneHint {
        ArtworkLane lane = ArtworkLane::prefetch;
        Date recordedAt;
    };

    /// One queued artist image fetch.
    struct ArtistArtworkRequest {
        std::string key;
        Artist artist;
        std::string imageID;
        std::int64_t size = 0;
    };

    /// The services and seams the view model runs on. The composition root
    /// (makeDefault) builds the real ones; tests pass their own. Every
    /// pointer is required and outlives the view model.
    struct Dependencies {
        MainExecutor* main = nullptr;
        Clock* clock = nullptr;
        /// The user defaults.
        Settings* settings = nullptr;
        BlockingRunner runBlocking;

        std::shared_ptr<LibraryRepository> repository;
        std::shared_ptr<ConnectionStore> connections;
        std::shared_ptr<ArtworkRepository> artworkRepository;
        std::shared_ptr<ResourceScheduler> scheduler;
        std::shared_ptr<ArtworkPresentationStore> artworkPresentation;
        std::shared_ptr<LibrarySyncCoordinator> syncCoordinator;
        std::shared_ptr<OfflineDownloadManager> offlineDownloads;
        std::shared_ptr<FavoritesRepository> favoritesRepository;
        std::shared_ptr<EnrichmentRepository> enrichmentRepository;
        std::shared_ptr<PlaybackCoordinator> playback;
        /// Absent: the shared diagnostics.
        ArtworkDiagnostics* artworkDiagnostics = nullptr;
        /// Objects the services above borrow by reference, kept alive as
        /// long as the view model.
        std::shared_ptr<void> keepAlive;
    };

    /// The user-defaults key of the offline storage limit, read once here.
    static constexpr const char* kStorageLimitKey = "nadrel.offline.storageLimitBytes.v1";
    static constexpr const char* kActiveServerIdentityKey = LibrarySyncCoordinator::kActiveServerIdentityKey;

    /// The window's whole object graph on the real services and folders.
    /// Throws the underlying error when a folder, the database or a store
    /// cannot be created: there is no degraded mode without them.
    static std::shared_ptr<LibraryViewModel> makeDefault(std::shared_ptr<ArtworkPresentationStore> artworkPresentation,
                                                         MainExecutor& main);

    /// Keeps the services, sets the initial state, reads the storage limit,
    /// binds the playback output and installs the playback hooks. Starts no
    /// work; the launch begins with bootstrap().
    static std::shared_ptr<LibraryViewModel> create(Dependencies dependencies);

    LibraryViewModel(const LibraryViewModel&) = delete;
    LibraryViewModel& operator=(const LibraryViewModel&) = delete;
    ~LibraryViewModel();

    // --- observation ------------------------------------------------------

    /// Adds an observer of published changes; returns its id. Main thread.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    // --- published state ----------------------------------------------------

    LibraryTab selectedTab() const { return selectedTab_; }
    const LibraryAvailability& availability() const { return availability_; }
    const std::optional<LibraryPresentationSnapshot>& presentation() const { return presentation_; }
    const std::string& searchText() const { return searchText_; }
    const SearchSnapshot& searchResults() const { return searchResults_; }
    const std::optional<Album>& selectedAlbum() const { return selectedAlbum_; }
    const std::optional<Artist>& selectedArtist() const { return selectedArtist_; }
    const std::vector<Track>& detailTracks() const { return detailTracks_; }
    const std::optional<std::string>& lyricsTrackID() const { return lyricsTrackID_; }
    const std::vector<LyricsDocument>& lyricsDocuments() const { return lyricsDocuments_; }
    bool isLoadingLyrics() const { return isLoadingLyrics_; }
    bool isLoadingDetail() const { return isLoadingDetail_; }
    const std::string& nowPlayingText() const { return nowPlayingText_; }
    const std::set<std::string>& favoriteAlbumIDs() const { return favoriteAlbumIDs_; }
    const std::set<std::string>& favoriteArtistIDs() const { return favoriteArtistIDs_; }
    const std::string& syncState() const { return syncState_; }
    const std::optional<LibraryRepository::SyncProgress>& syncProgress() const { return syncProgress_; }
    const std::optional<NadrelUserFacingError>& errorMessage() const { return errorMessage_; }
    bool cellularPlaybackBlocked() const { return cellularPlaybackBlocked_; }
    const std::map<std::string, OfflineDownloadStore::State>& offlineStates() const { return offlineStates_; }
    const std::map<std::string, AlbumDownloadProgress>& downloadProgress() const { return downloadProgress_; }
    std::int64_t offlineStorageUsage() const { return offlineStorageUsage_; }
    const std::vector<Album>& offlineAlbums() const { return offlineAlbums_; }
    const std::map<std::string, std::filesystem::path>& offlineArtworkFiles() const { return offlineArtworkFiles_; }
    std::int64_t offlineStorageLimitBytes() const { return offlineStorageLimitBytes_; }
    const sorvan::SVStreamingPolicy& streamingPolicy() const { return streamingPolicy_; }
    std::int64_t artworkGeneration() const { return artworkGeneration_; }
    const std::optional<ServerCapabilities>& serverCapabilities() const { return serverCapabilities_; }
    const std::optional<ServerCapabilityRegistry>& capabilityRegistry() const { return capabilityRegistry_; }
    const PlaybackOutputStatus& outputStatus() const { return outputStatus_; }
    const std::optional<PlaybackSignalPath>& signalPath() const { return signalPath_; }
    const std::optional<DeliveryKind>& playbackDeliveryKind() const { return playbackDeliveryKind_; }
    const std::optional<NavidromeRoute>& playbackRoute() const { return playbackRoute_; }

    // --- plain state and services (read by the bridge and the tests) --------

    const std::optional<NadrelServer>& activeServer() const { return activeServer_; }
    const std::optional<NavidromeClient>& client() const { return client_; }
    bool hasFinishedInitialRead() const { return hasFinishedInitialRead_; }
    std::int64_t deferredScanRechecks() const { return deferredScanRechecks_; }
    std::uint64_t connectionEpoch() const { return connectionEpoch_; }
    bool isFreshnessCheckRunning() const { return !freshnessRuns_.empty(); }
    bool hasDeferredFreshnessTask() const { return deferredFreshnessTask_.has_value(); }
    const std::shared_ptr<LibraryRepository>& repository() const { return repository_; }
    const std::shared_ptr<ConnectionStore>& connections() const { return connections_; }
    const std::shared_ptr<LibrarySyncCoordinator>& syncCoordinator() const { return syncCoordinator_; }
    const std::shared_ptr<PlaybackCoordinator>& playback() const { return playback_; }
    const std::shared_ptr<ArtworkPresentationStore>& artworkPresentation() const { return artworkPresentation_; }

    // --- errors -------------------------------------------------------------

    /// The error of one of the view model's own refusals: writes
    /// "logic-error code=<code>" in the area "ui" and returns the error with
    /// the given (already localised) texts and no recovery suggestion.
    static NadrelUserFacingError logicError(const std::string& code, std::string title, std::string message);
    /// The window's alert was dismissed.
    void dismissError();

    // --- launch and local presentation --------------------------------------

    /// The launch sequence: the local library first, then the saved server
    /// and its freshness check. `done` runs when the launch has ended.
    void bootstrap(Done done = {});
    /// Rebuilds the presentation from the index (a new catalogue revision).
    void reloadLocalPresentation(bool includeKnowledge, Done done = {});
    /// Rebuilds the knowledge-derived parts for the server and catalogue
    /// revision; publishes only while both are still current.
    void rebuildDerivedAndPublish(const std::string& serverID, std::int64_t catalogRevision, Done done = {});
    /// Re-runs the search when the trimmed search text is not empty.
    void rerunSearchIfNeeded();

    // --- freshness checks and sync results ----------------------------------

    using FreshnessOutcome = LibrarySyncCoordinator::FreshnessOutcome;
    using SyncResult = LibrarySyncCoordinator::Result;
    using SavedConnection = LibrarySyncCoordinator::SavedConnection;
    /// The outcome of a check, or its failure (a cancellation among them).
    using FreshnessDone = std::function<void(std::optional<FreshnessOutcome>, std::exception_ptr)>;

    /// A freshness check for a trigger; ignored before the launch has ended.
    void refresh(LibraryRefreshTrigger trigger, Done done = {});
    void runFreshness(LibraryRefreshTrigger trigger, std::optional<SavedConnection> savedConnection,
                      FreshnessDone done);
    void applySyncResult(const SyncResult& result, Done done = {});
    void installSession(const SyncResult& result);
    void scheduleDeferredFreshness(double delaySeconds);
    void afterSync(const SyncResult& result, bool committed, Done done = {});
    static std::string logFreshnessOutcome(const FreshnessOutcome& outcome);

    // --- server switch, disconnect, manual refresh, streaming policy --------

    void manualRefresh(Done done = {});
    void setStreamingPolicy(sorvan::SVStreamingPolicy policy, Done done = {});
    void disconnect(Done done = {});

    // --- connecting from the connection form (LibraryViewModelConnect.cpp)

    /// What the connection form hands over, exactly as typed.
    struct ConnectEntry {
        std::string serverAddress;
        std::string publicAddress;
        std::string username;
        std::string password;
        CustomHTTPHeaders::Values headers;
    };
    /// The form's outcome: null on success, else the failure unchanged.
    using ConnectDone = std::function<void(std::exception_ptr)>;
    /// Runs the sync coordinator's connect off the main thread, then applies
    /// its result; a failure reaches `done` and never the applied state.
    void connect(ConnectEntry entry, ConnectDone done);
    /// The active server's saved headers (none without an active server;
    /// the store is then not asked), or the read's failure.
    using HeadersDone = std::function<void(std::optional<CustomHTTPHeaders::Values>, std::exception_ptr)>;
    void loadSavedHeaders(HeadersDone done);
    /// The error alert's "Allow Mobile Data": later plays on mobile data are
    /// no longer blocked, the blocked flag clears and the alert closes. It
    /// starts no playback.
    void allowMobileData();

    // --- Search and navigation, album detail, playback actions and hooks (LibraryViewModelSearch.cpp ...)

    /// The playback hooks the initialiser installs on the coordinator.
    void resolveOfflineFile(const Track& track, std::function<void(std::optional<std::filesystem::path>)> answer);
    void resolveExclusiveSource(const Track& track, std::function<void(std::shared_ptr<PCMSource>)> answer);
    void playbackStarted(const Track& track, DeliveryKind kind);
    /// The search text changed (rerunSearchIfNeeded calls it too).
    void searchTextChanged();

    // --- end of search, album detail and playback

    // --- Artwork requests, offline state and downloads (LibraryViewModelArtwork.cpp ...)

    /// Publishes the offline states, usage, albums and cover files.
    void refreshOfflineState(Done done = {});
    /// Restarts album downloads that an earlier run left unfinished.
    void resumeInterruptedDownloads(Done done = {});

    // --- end of artwork and offline

    // --- Scrobbling, favourites, lyrics (LibraryViewModelScrobble.cpp ...)

    // --- end of scrobbling, favourites and lyrics

private:
    struct PassKey {};

public:
    LibraryViewModel(PassKey, Dependencies dependencies);

private:
    /// A background result: the value, or the failure.
    template <typename R>
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    /// Runs `work(stop)` through runBlocking, then `done(viewModel, outcome)`
    /// on the main thread while the view model lives. Work that was stopped
    /// still reports (its outcome then holds the CancellationError or what
    /// the work returned); callers that must drop it check the token.
    template <typename Work, typename Then>
    void background(std::stop_token stop, Work work, Then then);

    /// Runs `fn(viewModel)` on the main thread later, while the view model lives.
    void onMain(std::function<void(LibraryViewModel&)> fn);
    /// A task that sleeps `delay` on the clock and then runs `fn` on the main
    /// thread, unless it was cancelled or the view model is gone.
    ViewModelTask after(Clock::Duration delay, std::function<void(LibraryViewModel&)> fn);
    std::weak_ptr<LibraryViewModel> weak() { return weak_from_this(); }

    /// Stores the value of a published field and notifies the observers
    /// when it really changed (types without == always notify).
    template <typename T, typename V>
    bool publish(T& field, V&& value, Field which);
    void notify(Field which);

    bool hasAlbums() const { return presentation_ && !presentation_->albums().empty(); }
    std::int64_t publishedAlbumCount() const {
        return presentation_ ? static_cast<std::int64_t>(presentation_->albums().size()) : 0;
    }
    void bindPlaybackOutput();
    void installPlaybackHooks();
    void syncPlaybackOutput();

    // Launch, freshness and server steps (LibraryViewModelLaunch.cpp, LibraryViewModelFreshness.cpp,
    // LibraryViewModelServer.cpp).
    struct LaunchState;
    struct AfterSyncRun;
    void launchAfterLocalRead(const std::shared_ptr<LaunchState>& launch);
    void launchWithSavedConnection(const std::shared_ptr<LaunchState>& launch);
    void launchCheckIndex(const std::shared_ptr<LaunchState>& launch, Done next);
    void launchFinish(const std::shared_ptr<LaunchState>& launch);
    void applyFreshnessOutcome(const FreshnessOutcome& outcome, Done done);
    void endFreshnessRun(std::uint64_t runID, const std::shared_ptr<LibrarySyncCancellation>& cancellation);
    void afterSyncStep(const std::shared_ptr<AfterSyncRun>& run, int step);
    /// Runs `done` once no freshness check is running.
    void whenNoFreshnessRuns(Done done);
    std::string statusText(std::int64_t albumCount, const ServerCapabilities& capabilities) const;
    void publishLibraryAvailability(bool localOnly, LibraryAvailability otherwise);
    void logVerbose(std::string_view area, const std::string& line) const;
    std::int64_t elapsedMilliseconds(Clock::TimePoint since) const;

    // --- Search and navigation, album detail, playback actions and hooks (private)

    // --- end of search, album detail and playback (private)

    // --- Artwork requests, offline state and downloads (private)

    // --- end of artwork and offline (private)

    // --- Scrobbling, favourites, lyrics (private)

    // --- end of scrobbling, favourites and lyrics (private)

    // Seams.
    MainExecutor& main_;
    Clock& clock_;
    Settings& settings_;
    BlockingRunner runBlocking_;
    /// Objects the services borrow by reference: declared first, so they
    /// go last.
    std::shared_ptr<void> keepAlive_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserverID_ = 1;

    // The state, in declaration order.
    LibraryTab selectedTab_ = LibraryTab::home;
    LibraryAvailability availability_ = LibraryAvailability::loading();
    std::optional<LibraryPresentationSnapshot> presentation_;
    std::string searchText_;
    SearchSnapshot searchResults_ = SearchSnapshot::empty();
    std::optional<Album> selectedAlbum_;
    std::optional<Artist> selectedArtist_;
    std::vector<Track> detailTracks_;
    std::optional<std::string> lyricsTrackID_;
    std::vector<LyricsDocument> lyricsDocuments_;
    bool isLoadingLyrics_ = false;
    bool isLoadingDetail_ = false;
    std::shared_ptr<ArtworkPresentationStore> artworkPresentation_;
    std::string nowPlayingText_ = "Nothing playing";
    std::set<std::string> favoriteAlbumIDs_;
    std::set<std::string> favoriteArtistIDs_;
    std::string syncState_ = "Loading local library…";
    std::optional<LibraryRepository::SyncProgress> syncProgress_;
    std::optional<NadrelUserFacingError> errorMessage_;
    bool cellularPlaybackBlocked_ = false;
    std::map<std::string, OfflineDownloadStore::State> offlineStates_;
    std::map<std::string, AlbumDownloadProgress> downloadProgress_;
    std::int64_t offlineStorageUsage_ = 0;
    std::vector<Album> offlineAlbums_;
    std::map<std::string, std::filesystem::path> offlineArtworkFiles_;
    std::int64_t offlineStorageLimitBytes_ = 0;
    sorvan::SVStreamingPolicy streamingPolicy_ = sorvan::SVStreamingPolicy::defaultPolicy();
    std::int64_t artworkGeneration_ = 0;
    std::optional<ServerCapabilities> serverCapabilities_;
    std::optional<ServerCapabilityRegistry> capabilityRegistry_;
    std::shared_ptr<LibraryRepository> repository_;
    std::shared_ptr<ResourceScheduler> scheduler_;
    std::shared_ptr<LibrarySyncCoordinator> syncCoordinator_;
    std::shared_ptr<ArtworkRepository> artworkRepository_;
    std::unordered_map<ArtworkCacheKey, ArtworkLaneHint> artworkLaneHints_;
    std::optional<NadrelServer> activeServer_;
    std::optional<NavidromeClient> client_;
    std::shared_ptr<LibrarySyncCancellation> syncCancellation_;
    std::int64_t deferredScanRechecks_ = 0;
    std::optional<ViewModelTask> deferredFreshnessTask_;
    bool hasFinishedInitialRead_ = false;
    std::optional<ViewModelTask> searchTask_;
    std::optional<ViewModelTask> albumDetailTask_;
    std::int64_t searchGeneration_ = 0;
    bool isLoadingSearchPage_ = false;
    std::optional<Clock::TimePoint> tabRequestedAt_;
    std::shared_ptr<PlaybackCoordinator> playback_;
    PlaybackOutputStatus outputStatus_ = PlaybackOutputStatus::standard();
    std::optional<PlaybackSignalPath> signalPath_;
    std::optional<DeliveryKind> playbackDeliveryKind_;
    std::optional<NavidromeRoute> playbackRoute_;
    std::shared_ptr<OfflineDownloadManager> offlineDownloads_;
    std::shared_ptr<FavoritesRepository> favoritesRepository_;
    std::shared_ptr<EnrichmentRepository> enrichmentRepository_;
    std::optional<ViewModelTask> scrobbleTask_;
    std::set<std::string> scrobbledTrackIDs_;
    std::map<std::string, ViewModelTask> downloadTasks_;
    std::shared_ptr<ConnectionStore> connections_;
    std::set<std::string> artistArtworkAttempted_;
    std::vector<ArtistArtworkRequest> artistArtworkQueue_;
    bool isFetchingArtistArtwork_ = false;

    // Beyond the table. The running checks, by run; the connection epoch
    // that a disconnect raises so that a check of the old connection cannot
    // apply its outcome afterwards; who waits for the running checks to end.
    std::map<std::uint64_t, ViewModelTask> freshnessRuns_;
    std::uint64_t nextFreshnessRunID_ = 1;
    std::uint64_t connectionEpoch_ = 0;
    std::vector<Done> freshnessIdleWaiters_;
    bool isDisconnecting_ = false;
    /// Manual refreshes asked for while a disconnect ran.
    std::vector<Done> afterDisconnect_;
    /// The last local read failed because the index file is damaged.
    bool localReadCorrupt_ = false;
    ArtworkDiagnostics* artworkDiagnostics_ = nullptr;
};

template <typename T, typename V>
bool LibraryViewModel::publish(T& field, V&& value, Field which) {
    if constexpr (std::equality_comparable<T>) {
        if (field == value) return false;
    }
    field = std::forward<V>(value);
    notify(which);
    return true;
}

template <typename Work, typename Then>
void LibraryViewModel::background(std::stop_token stop, Work work, Then then) {
    using R = std::invoke_result_t<Work&, std::stop_token>;
    runBlocking_([weakSelf = weak(), &main = main_, stop = std::move(stop), work = std::move(work),
                  then = std::move(then)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        try {
            outcome->value.emplace(work(stop));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        main.post([weakSelf, outcome, then = std::move(then)]() mutable {
            if (auto self = weakSelf.lock()) then(*self, std::move(*outcome));
        });
    });
}

}  // namespace nadrel
