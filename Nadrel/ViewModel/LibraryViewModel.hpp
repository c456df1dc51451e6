#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"
#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Nadrel/Artwork/ArtworkRepository.hpp"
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
#include "Nadrel/Playback/Coordinator/NowPlayingCenter.hpp"
#include "Nadrel/Playback/Coordinator/OfflineFileAnswer.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackSignalPath.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Server/NavidromeRoute.hpp"
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"
#include "Nadrel/ViewModel/ArtworkLaneHints.hpp"
#include "Nadrel/ViewModel/LibraryAvailability.hpp"
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"
#include "Nadrel/ViewModel/MainDelayQueue.hpp"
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

namespace nadrel::audio {
class OutputDeviceSystem;
}

namespace nadrel {

class ArtworkCache;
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
    /// Shuts down (below).
    ~LibraryViewModel();

    /// The window is going (the program quits): timers stop sleeping and the
    /// running syncs (a freshness check's, a connect's) are cancelled, each
    /// giving its staged rows back as a cancelled sync does. Main thread.
    void shutDown();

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
    /// The running sync's cancellation object; none between syncs.
    LibrarySyncCancellation* syncCancellation() const { return syncCancellation_.get(); }
    /// A status line of the window's own, such as the top bar's "Stopping sync…".
    void publishSyncState(std::string text) { publish(syncState_, std::move(text), Field::syncState); }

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
    /// Rebuilds the presentation from the index (a new catalogue revision,
    /// one above every revision asked for before).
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

    // --- Search and navigation, album detail, playback actions and hooks (LibraryViewModelSearch.cpp ...)

    /// The playback hooks the initialiser installs on the coordinator.
    /// A downloaded copy that cannot be rendered is answered unplayable with
    /// the rendering's cause, never as "no copy".
    void resolveOfflineFile(const Track& track, std::function<void(OfflineFileAnswer)> answer);
    void resolveExclusiveSource(const Track& track, std::function<void(std::shared_ptr<PCMSource>)> answer);
    void playbackStarted(const Track& track, DeliveryKind kind);
    /// A track failed, whoever started it: its whole entry for the desktop,
    /// the bar's text and the error.
    void playbackFailed(const Track& track);
    /// The search text changed (rerunSearchIfNeeded calls it too).
    void searchTextChanged();
    /// The search field's text as the views write it; they call
    /// searchTextChanged() afterwards.
    void setSearchText(std::string text);
    /// Reads the next page of the current search; nothing while one is
    /// being read, without more albums or without an active server.
    void loadMoreSearchResults(Done done = {});
    void selectTab(LibraryTab tab);
    /// Shows the tab without the navigation line or the tab timing: opening
    /// an artist from elsewhere is not a tab choice of the user.
    void setSelectedTab(LibraryTab tab);
    /// The artist the artists page shows; none clears it.
    void setSelectedArtist(std::optional<Artist> artist);
    /// The page of the last tab change is being shown: logs its timing once.
    void tabPresentationReady();
    bool isLoadingSearchPage() const { return isLoadingSearchPage_; }
    std::int64_t searchGeneration() const { return searchGeneration_; }

    /// Shows the album in the side panel: its tracks from the index, the
    /// offline copy or the server; a list from a local source is refreshed
    /// from the server in the background.
    void selectAlbum(const Album& album, Done done = {});
    /// Closes the side panel: no album is selected any more, and a load or
    /// refresh still running for the old one publishes nothing. Selecting
    /// the same album again loads it afresh.
    void clearSelectedAlbum();
    void startAlbumDetailRefresh(const Album& album);
    bool hasAlbumDetailTask() const { return albumDetailTask_.has_value(); }
    /// `detailTracks` when they were loaded for `album` and it is still
    /// selected, else an empty list: the shown list stays while a newer
    /// selection loads, and must not play or download under its title.
    const std::vector<Track>& detailTracksFor(const Album& album) const;

    /// Play/pause of the player bar; with no track in the session, restores
    /// the saved queue.
    void togglePlayPause();
    void playSelectedAlbum(const Album& album, Done done = {});
    /// Plays the album's tracks from `track`: an offline copy of the start
    /// track wins, else the server streams the queue.
    void playAlbum(const Track& track, const Album& album, Done done = {});
    void addToQueue(const std::vector<Track>& tracks);
    void resumePersistedQueue(Done done = {});
    /// The error alert's allow-mobile-data action.
    void allowMobileData();
    /// The now-playing view's Clear All: stops playback and empties the
    /// queue, forgets the delivery kind and shows "Nothing playing".
    void clearQueue();
    /// The album's tracks in album order, never empty: the side panel's,
    /// the index's, the server's (stored in the index), else `start` alone.
    void loadAlbumTracksForPlayback(const Album& album, const Track& start,
                                    std::function<void(std::vector<Track>)> answer);
    /// A committed offline file of the track (for DSD its PCM rendering),
    /// or none; the error of a failed rendering, which is logged with its
    /// cause. A lookup that fails counts as no copy.
    using OfflineCopyAnswer = std::function<void(std::optional<std::filesystem::path>, std::exception_ptr)>;
    void resolveOfflineCopy(const Track& track, const Album& album, OfflineCopyAnswer answer);

    /// The DSD renderer and sources the playback paths use; none restores
    /// the default, which refuses (DSD then streams from the server).
    void setDSDSourceFactory(std::shared_ptr<DSDSourceFactory> factory);
    /// The output devices whose default device the DSD sources are made
    /// for; none: the capability is unknown.
    void setOutputDeviceSystem(audio::OutputDeviceSystem* system);
    /// Told of every scrobble and large-cover request the play paths hand
    /// on (before the scrobble and artwork topics act on them).
    struct PlaybackHandoffObserver {
        std::function<void(const Track&, const Album&)> scrobble;
        std::function<void(const Album&, std::int64_t pixelSize)> largeCover;
    };
    void observePlaybackHandoffs(PlaybackHandoffObserver observer);

    // --- end of search, album detail and playback

    // --- Artwork requests, offline state and downloads (LibraryViewModelArtwork.cpp ...)

    /// Publishes the offline states, usage, albums and cover files.
    void refreshOfflineState(Done done = {});
    /// Restarts album downloads that an earlier run left unfinished.
    void resumeInterruptedDownloads(Done done = {});

    // Artwork requests (LibraryViewModelArtwork.cpp). The request operations
    // return their task: the view cancels it when it disappears, which ends
    // the wait, leaves the repository's job and drops a late image. `done`
    // runs once on the main thread when the request has ended.

    /// The cache whose memory tier gives placeholder colours (the one the
    /// artwork repository uses); it must outlive the view model. Without it
    /// no colour is shown.
    void setArtworkCache(ArtworkCache* cache) { artworkCache_ = cache; }

    ViewModelTask requestAlbumArtwork(const Album& album, ArtworkLane lane, ArtworkConsumer consumer,
                                      std::int64_t pixelSize, Done done = {});
    /// Waits 80 ms, then asks for the album's 320-pixel cover on the lane a
    /// recent promotion chose, else on `lane`.
    ViewModelTask albumCellAppeared(const Album& album, ArtworkLane lane, Done done = {});
    void promoteAlbumArtwork(const Album& album, ArtworkLane lane);
    ViewModelTask artistCellAppeared(const Artist& artist, ArtworkLane lane, std::string surface, Done done = {});
    ViewModelTask artistDetailAppeared(const Artist& artist, ArtworkLane lane, Done done = {});
    /// Remembers that a view promoted the item ("<serverID>|<id>") to `lane`;
    /// the table drops hints older than 20 s once it holds more than 1024.
    void recordLaneHint(ArtworkLane lane, const std::string& key);
    ArtworkLane laneForArtwork(const Album& album, ArtworkLane requested) const;
    ArtworkLane laneForArtistArtwork(const Artist& artist, ArtworkLane requested) const;
    /// Queues the artist's own image (at most one fetch runs; the newest
    /// request goes first; each key once until disconnect).
    void enqueueArtistArtwork(const Artist& artist, std::int64_t pixelSize);

    const ArtworkLaneHints& artworkLaneHints() const { return laneHints_; }
    const std::vector<ArtistArtworkRequest>& artistArtworkQueue() const { return artistArtworkQueue_; }
    const std::set<std::string>& artistArtworkAttempted() const { return artistArtworkAttempted_; }
    bool isFetchingArtistArtwork() const { return isFetchingArtistArtwork_; }

    // Offline state, removal, storage folders (LibraryViewModelOffline.cpp).
    using FolderDone = std::function<void(std::optional<std::string>)>;
    using AlbumListThen = std::function<void(LibraryViewModel&, std::vector<Album>)>;

    /// Removes one committed album; a failure becomes the alert.
    void removeOffline(const Album& album, Done done = {});
    /// Removes every server's committed albums; failures are only logged.
    void removeAllOffline(Done done = {});
    /// Makes the folder the place new downloads go; `done` gets its path
    /// after the offline state was refreshed, or none on failure.
    void addStorageFolder(const std::filesystem::path& folder, FolderDone done = {});
    /// The folder new downloads go to ("" when unknown).
    void offlineDownloadLocation(std::function<void(std::string)> done);
    /// The server's committed albums, with the library's available albums
    /// in place of or beside them, by title.
    void offlineAlbumList(const std::string& serverID, AlbumListThen then);

    // Album downloads (LibraryViewModelDownloads.cpp).
    using ArtworkDataThen = std::function<void(LibraryViewModel&, std::optional<std::string>)>;
    using MainThen = std::function<void(LibraryViewModel&)>;

    /// Downloads the album shown in the side panel with its loaded tracks.
    void downloadSelectedAlbum(const Album& album);
    /// Starts the album's one download task, unless one runs; returns at once.
    void startDownload(const Album& album, std::vector<Track> tracks, const NavidromeClient& client, bool resuming);
    void cancelDownload(const Album& album);
    bool isDownloading(const Album& album) const;
    /// The album's cover as PNG bytes for its offline folder, or none.
    void offlineArtworkData(const Album& album, const NavidromeClient& client, ArtworkDataThen then);
    /// Evicts the active server's oldest albums beyond the storage limit,
    /// never the protected one; `then` runs afterwards.
    void enforceStorageLimit(std::optional<std::string> protectedAlbumID, MainThen then);

    // --- end of artwork and offline

    // --- Scrobbling, favourites, lyrics (LibraryViewModelScrobble.cpp ...)

    /// A track started (a play action or the playback-started hook): the
    /// previous scrobble timer is cancelled and a new one counts the seconds
    /// in which the session plays this track, until half of it (30 s to
    /// 4 min) was heard; then the play is queued once. A duration that is
    /// not a number starts no timer.
    void scheduleScrobble(const Track& track, const Album& album);
    /// Queues one play for the active server and, with a linked Last.fm
    /// account and scrobbling on, a Last.fm scrobble stamped now; then one
    /// write-back pass when a client exists. Nothing without an active
    /// server. Never fails: a failed outbox save is logged.
    void enqueueScrobble(const std::string& trackID, const std::optional<Track>& track,
                         const std::optional<Album>& album, Done done = {});
    /// Tracks whose play was queued since their latest scheduling.
    const std::set<std::string>& scrobbledTrackIDs() const { return scrobbledTrackIDs_; }

    /// Stars or unstars on the active server: the local favourites and the
    /// outbox first, then the published set, then one write-back pass when
    /// connected. A failed save shows its error and leaves the set.
    void toggleFavoriteAlbum(const Album& album, Done done = {});
    void toggleFavoriteArtist(const Artist& artist, Done done = {});
    bool isFavoriteAlbum(const std::string& albumID) const { return favoriteAlbumIDs_.contains(albumID); }
    bool isFavoriteArtist(const std::string& artistID) const { return favoriteArtistIDs_.contains(artistID); }

    /// The lyrics of a track: from the cache at once, else from the server
    /// (songLyrics) or LRCLIB; an answer is shown only while the track is
    /// still the queue's current one. Never fails.
    void loadLyrics(const Track& track, const std::optional<Album>& album, Done done = {});
    /// loadLyrics for the queue's current track and its album (when the
    /// library knows it); nothing without a current track.
    void loadLyricsOfCurrentTrack(Done done = {});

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
    /// Swaps in a snapshot built off the main thread and notifies
    /// `presentation`; the one it replaces is then released on the blocking
    /// runner (see LibraryViewModelLaunch.cpp). A snapshot whose build was
    /// asked for before that of the shown one (or before the presentation
    /// was cleared) is dropped instead, with a "stale" line: false.
    bool replacePresentation(LibraryPresentationSnapshot next);
    /// Drops the last reference to a snapshot on the blocking runner.
    void releaseOffMain(std::optional<LibraryPresentationSnapshot> snapshot);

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
    /// A check failed with `error`: when it was a sync that the program
    /// stopped (a repeated page, a ceiling), which kept the previous library
    /// and says so in its own text, that text becomes the status. Whether it
    /// did.
    bool showStoppedSync(const std::exception_ptr& error);
    void publishLibraryAvailability(bool localOnly, LibraryAvailability otherwise);
    void logVerbose(std::string_view area, const std::string& line) const;
    std::int64_t elapsedMilliseconds(Clock::TimePoint since) const;

    // --- Search and navigation, album detail, playback actions and hooks (private)

    void runSearch(std::string query, std::string serverID, std::int64_t generation);
    /// Replaces the album's cached tracks in one immediate transaction.
    static void storeAlbumTracks(LibraryDatabase& database, const Album& album, const std::vector<Track>& tracks);
    bool isAlbumSelected(const Album& album) const;
    void showDetailTracks(const Album& album, std::vector<Track> tracks);
    void selectAlbumFromOfflineCopy(const Album& album, Done done);
    void fetchAlbumDetailFromServer(const Album& album, Done done);
    void refreshAlbumDetail(const Album& album, const ViewModelTask& task);
    void startPlayback(const Track& track, const Album& album, const std::vector<Track>& tracks, std::int64_t index,
                       const std::optional<std::filesystem::path>& file, Done done);
    void evaluateServerStart(const Track& track, const Album& album, Done done);
    /// The bar's text, the mobile-data flag and the error of the failure the
    /// session shows.
    void showPlaybackFailure();
    void recordAlbumPlay(const Album& album);
    void updateNowPlaying(const Track& track, const Album& album);
    /// The album's cover for the now-playing entry, from its grid image.
    static std::optional<NowPlayingArtwork> nowPlayingArtwork(const Album& album, const ArtworkImageRef& image);
    /// Loads the album's grid image that the entry lacks; it joins the entry
    /// while the entry shows a track of that album.
    void loadNowPlayingCover(const Album& album);
    void resumeQueueFromFile(const Track& track, const Album& album, const std::filesystem::path& file, double resume,
                             Done done);
    void resumeQueueFromServer(const Track& track, double resume, Done done);
    /// True (and logged) when a newer play action was asked for since
    /// `action` began.
    bool playActionSuperseded(std::uint64_t action, const Track& track) const;
    void handOffScrobble(const Track& track, const Album& album);
    void handOffLargeCover(const Album& album);

    /// The album (id, server) whose tracks `detailTracks` holds.
    std::optional<std::pair<std::string, std::string>> detailTracksAlbum_;
    std::shared_ptr<DSDSourceFactory> dsdSources_ = std::make_shared<UnavailableDSDSourceFactory>();
    audio::OutputDeviceSystem* outputDevices_ = nullptr;
    PlaybackHandoffObserver playbackHandoffObserver_;
    /// The album (its cover identifier) whose cover is loading for the entry.
    std::optional<std::string> nowPlayingCoverLoad_;
    /// Counts the play actions (a track or album played, the queue restored):
    /// a start whose copy was still being looked up or rendered when a newer
    /// one was asked for is dropped, so the user's latest choice plays.
    std::uint64_t playActions_ = 0;

    // --- end of search, album detail and playback (private)

    // --- Artwork requests, offline state and downloads (private)

    using ArtworkImageThen = std::function<void(LibraryViewModel&, const ArtworkOutcome&)>;
    using RepresentativeThen = std::function<void(LibraryViewModel&, const std::optional<std::string>&)>;
    /// One loading of an artist's stand-in cover from its albums.
    struct RepresentativeRun {
        Artist artist;
        ArtworkLane lane = ArtworkLane::prefetch;
        std::int64_t pixelSize = 0;
        ArtworkConsumer consumer;
        std::stop_token stop;
        RepresentativeThen then;
        std::optional<LibraryPresentationSnapshot> presentation;
        std::vector<const Album*> candidates;
    };
    /// One pass over the interrupted albums.
    struct ResumeRun {
        std::string serverID;
        std::vector<std::string> albumIDs;
        std::size_t next = 0;
        Done done;
    };

    ArtworkDiagnostics& artworkDiagnostics() const;
    std::optional<PlaceholderColor> rememberedArtworkColor(const std::string& serverID,
                                                           const std::string& coverID) const;
    std::string albumArtworkServer(const Album& album) const;
    std::string artistArtworkServer(const Artist& artist) const;
    MainDelayQueue& artworkCellDelay();
    /// Asks the repository; `then` runs on the main thread with the outcome.
    void awaitArtworkImage(const ArtworkCacheKey& key, ArtworkLane lane, const ArtworkConsumer& consumer,
                           bool isArtist, std::stop_token stop, ArtworkImageThen then);
    void runAlbumArtworkRequest(const Album& album, ArtworkLane lane, const ArtworkConsumer& consumer,
                                std::int64_t pixelSize, std::stop_token stop, Done done);
    void runArtistArtwork(const Artist& artist, ArtworkLane lane, std::string surface, std::stop_token stop,
                          Done done);
    void loadRepresentativeArtistArtwork(const Artist& artist, ArtworkLane lane, std::int64_t pixelSize,
                                         const ArtworkConsumer& consumer, std::stop_token stop,
                                         RepresentativeThen then);
    void tryRepresentativeCandidate(const std::shared_ptr<RepresentativeRun>& run, std::size_t index);
    ArtworkImageRef publishedRepresentativeCover(const std::vector<const Album*>& albums) const;
    void drainArtistArtworkQueue();
    void fetchQueuedArtistArtwork(const ArtistArtworkRequest& request, Done done);

    void publishOfflineArtworkFiles(std::vector<Album> albums, Done done);
    void resumeNextInterrupted(const std::shared_ptr<ResumeRun>& run);

    bool detailTracksBelongTo(const Album& album) const;
    void runDownloadJob(const Album& album, std::vector<Track> tracks, const NavidromeClient& client,
                        std::optional<std::string> artwork, const ViewModelTask& task);
    void applyDownloadProgress(const Album& album, const ViewModelTask& task, const AlbumDownloadProgress& value);
    void endDownload(const Album& album, const ViewModelTask& task, const std::string& status);

    // The lane hints by "<serverID>|<id>" (used in place of artworkLaneHints_,
    // whose cache-key form does not name an item), the cache of the
    // placeholder colours, and the one helper thread of the cell waits.
    ArtworkLaneHints laneHints_;
    ArtworkCache* artworkCache_ = nullptr;
    friend class ViewModelOfflineTestAccess;
    std::unique_ptr<MainDelayQueue> artworkCellDelay_;

    // --- end of artwork and offline (private)

    // --- Scrobbling, favourites, lyrics (private)

    void toggleFavorite(bool isAlbum, const std::string& id, Done done);
    /// Publishes the stored favourites of the active server with the queued
    /// changes on top, unless a refresh or a toggle has published since.
    void publishLocalFavorites();
    /// A write-back pass of the favourites' flusher for the server that
    /// starts after this call; `done` runs when it has ended. Requests that
    /// arrive while a pass runs share the one pass that follows it, so
    /// waiting passes never occupy more than one worker.
    void flushServicesOutbox(const std::string& serverID, const NavidromeClient& client, Done done);
    void startServicesFlush(const std::string& serverID);
    /// The flush state of one server: whether a pass runs, and who waits
    /// for the next one (with the latest client).
    struct ServicesFlush {
        bool running = false;
        std::optional<NavidromeClient> nextClient;
        std::vector<Done> nextWaiters;
    };
    std::map<std::string, ServicesFlush> servicesFlushes_;
    /// The album of a track as the library shows it, when known.
    std::optional<Album> albumOfTrack(const Track& track) const;

    /// The running scrobble timer (scrobbleTask in the state table); it
    /// counts on a helper thread of its own, so it is not a ViewModelTask.
    std::shared_ptr<class ScrobbleTimer> scrobbleTimer_;
    friend struct ViewModelServicesTestAccess;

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
    /// Stopped when the view model goes: ends the sleep of its timers.
    ViewModelTask lifetime_;
    /// Manual refreshes asked for while a disconnect ran.
    std::vector<Done> afterDisconnect_;
    /// The last local read failed because the index file is damaged.
    bool localReadCorrupt_ = false;
    /// A presentation build's revisions, ordered as the builds were asked
    /// for: a later catalogue read, then a later derived rebuild of one.
    struct PresentationRevisions {
        std::int64_t catalog = 0;
        std::int64_t derived = 0;
        auto operator<=>(const PresentationRevisions&) const = default;
    };
    /// The latest revisions handed to a build, and those of the snapshot
    /// shown (the latest asked for when the presentation was cleared).
    /// Builds finish in any order; only one asked for after the shown one
    /// replaces it, so a slow read of an older catalogue never hides a
    /// newer one.
    PresentationRevisions presentationAsked_;
    PresentationRevisions presentationShown_;
    /// Counts publishes of the favourite sets, so that a read of the local
    /// store never overwrites what a refresh or a toggle published after it
    /// began.
    std::uint64_t favoritesRevision_ = 0;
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
