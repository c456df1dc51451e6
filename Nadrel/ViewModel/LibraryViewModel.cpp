#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "Platform/Settings/Settings.hpp"

#include <stdexcept>

namespace nadrel {

std::shared_ptr<LibraryViewModel> LibraryViewModel::create(Dependencies dependencies) {
    auto viewModel = std::make_shared<LibraryViewModel>(PassKey{}, std::move(dependencies));
    // The bindings and hooks hold the view model weakly, which needs the
    // shared_ptr that owns it.
    viewModel->bindPlaybackOutput();
    viewModel->installPlaybackHooks();
    return viewModel;
}

namespace {

template <typename T>
T& required(T* pointer, const char* what) {
    if (pointer == nullptr) throw std::invalid_argument(std::string("LibraryViewModel needs ") + what);
    return *pointer;
}

template <typename T>
std::shared_ptr<T> requiredShared(std::shared_ptr<T> pointer, const char* what) {
    if (!pointer) throw std::invalid_argument(std::string("LibraryViewModel needs ") + what);
    return pointer;
}

}  // namespace

LibraryViewModel::LibraryViewModel(PassKey, Dependencies dependencies)
    : main_(required(dependencies.main, "a main executor")),
      clock_(required(dependencies.clock, "a clock")),
      settings_(required(dependencies.settings, "settings")),
      runBlocking_(std::move(dependencies.runBlocking)),
      keepAlive_(std::move(dependencies.keepAlive)),
      artworkPresentation_(requiredShared(std::move(dependencies.artworkPresentation), "a presentation store")),
      repository_(requiredShared(std::move(dependencies.repository), "a repository")),
      scheduler_(requiredShared(std::move(dependencies.scheduler), "a scheduler")),
      syncCoordinator_(requiredShared(std::move(dependencies.syncCoordinator), "a sync coordinator")),
      artworkRepository_(std::move(dependencies.artworkRepository)),
      playback_(requiredShared(std::move(dependencies.playback), "a playback coordinator")),
      offlineDownloads_(std::move(dependencies.offlineDownloads)),
      favoritesRepository_(std::move(dependencies.favoritesRepository)),
      enrichmentRepository_(std::move(dependencies.enrichmentRepository)),
      connections_(requiredShared(std::move(dependencies.connections), "a connection store")),
      artworkDiagnostics_(dependencies.artworkDiagnostics ? dependencies.artworkDiagnostics
                                                          : &ArtworkDiagnostics::shared()) {
    if (!runBlocking_) throw std::invalid_argument("LibraryViewModel needs a blocking runner");
    // The one read of the storage limit; a value of another kind means no limit.
    offlineStorageLimitBytes_ = settings_.intValue(kStorageLimitKey).value_or(0);
    outputStatus_ = playback_->outputStatus();
    signalPath_ = playback_->signalPath();
}

LibraryViewModel::~LibraryViewModel() { shutDown(); }

void LibraryViewModel::shutDown() {
    // Timers whose view model is gone would only end without effect; they
    // stop sleeping now so no worker waits out their delay. A connect's
    // sync stops with them.
    lifetime_.cancel();
    // A sync whose window is gone ends as a cancelled one does, giving its
    // staged rows back, instead of running on while the process ends under
    // it.
    if (syncCancellation_) syncCancellation_->cancel();
    for (auto& [runID, task] : freshnessRuns_) task.cancel();
}

// --- observation ------------------------------------------------------------

std::string_view LibraryViewModel::fieldName(Field field) noexcept {
    switch (field) {
        case Field::selectedTab: return "selectedTab";
        case Field::availability: return "availability";
        case Field::presentation: return "presentation";
        case Field::searchText: return "searchText";
        case Field::searchResults: return "searchResults";
        case Field::selectedAlbum: return "selectedAlbum";
        case Field::selectedArtist: return "selectedArtist";
        case Field::detailTracks: return "detailTracks";
        case Field::lyricsTrackID: return "lyricsTrackID";
        case Field::lyricsDocuments: return "lyricsDocuments";
        case Field::isLoadingLyrics: return "isLoadingLyrics";
        case Field::isLoadingDetail: return "isLoadingDetail";
        case Field::nowPlayingText: return "nowPlayingText";
        case Field::favoriteAlbumIDs: return "favoriteAlbumIDs";
        case Field::favoriteArtistIDs: return "favoriteArtistIDs";
        case Field::syncState: return "syncState";
        case Field::syncProgress: return "syncProgress";
        case Field::errorMessage: return "errorMessage";
        case Field::cellularPlaybackBlocked: return "cellularPlaybackBlocked";
        case Field::offlineStates: return "offlineStates";
        case Field::downloadProgress: return "downloadProgress";
        case Field::offlineStorageUsage: return "offlineStorageUsage";
        case Field::offlineAlbums: return "offlineAlbums";
        case Field::offlineArtworkFiles: return "offlineArtworkFiles";
        case Field::offlineStorageLimitBytes: return "offlineStorageLimitBytes";
        case Field::streamingPolicy: return "streamingPolicy";
        case Field::artworkGeneration: return "artworkGeneration";
        case Field::serverCapabilities: return "serverCapabilities";
        case Field::capabilityRegistry: return "capabilityRegistry";
        case Field::outputStatus: return "outputStatus";
        case Field::signalPath: return "signalPath";
        case Field::playbackDeliveryKind: return "playbackDeliveryKind";
        case Field::playbackRoute: return "playbackRoute";
    }
    return "";
}

std::uint64_t LibraryViewModel::addObserver(Observer observer) {
    const auto id = nextObserverID_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void LibraryViewModel::removeObserver(std::uint64_t id) { observers_.erase(id); }

void LibraryViewModel::notify(Field which) {
    // An observer may add or remove observers while it runs.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers)
        if (observers_.contains(id)) observer(which);
}

// --- errors -----------------------------------------------------------------

NadrelUserFacingError LibraryViewModel::logicError(const std::string& code, std::string title, std::string message) {
    runtimeLog("ui", "logic-error code=" + code);
    return NadrelUserFacingError(std::move(title), std::move(message), std::nullopt, code);
}

void LibraryViewModel::dismissError() { publish(errorMessage_, std::nullopt, Field::errorMessage); }

// --- work off and on the main thread ----------------------------------------

void LibraryViewModel::onMain(std::function<void(LibraryViewModel&)> fn) {
    main_.post([weakSelf = weak(), fn = std::move(fn)] {
        if (auto self = weakSelf.lock()) fn(*self);
    });
}

ViewModelTask LibraryViewModel::after(Clock::Duration delay, std::function<void(LibraryViewModel&)> fn) {
    ViewModelTask task;
    runBlocking_([weakSelf = weak(), &main = main_, &clock = clock_, delay, task, lifetime = lifetime_.token(),
                  fn = std::move(fn)]() mutable {
        std::stop_source sleep;
        std::stop_callback onCancel(task.token(), [&sleep] { sleep.request_stop(); });
        std::stop_callback onTeardown(lifetime, [&sleep] { sleep.request_stop(); });
        if (!clock.sleepFor(delay, sleep.get_token())) return;
        main.post([weakSelf, task, fn = std::move(fn)] {
            if (task.isCancelled()) return;
            if (auto self = weakSelf.lock()) fn(*self);
        });
    });
    return task;
}

void LibraryViewModel::logVerbose(std::string_view area, const std::string& line) const {
    if (isVerboseDiagnosticsEnabled()) runtimeLog(area, line);
}

std::int64_t LibraryViewModel::elapsedMilliseconds(Clock::TimePoint since) const {
    return static_cast<std::int64_t>(Clock::seconds(clock_.now() - since) * 1000.0);
}

// --- playback output and hooks ------------------------------------------------

void LibraryViewModel::syncPlaybackOutput() {
    publish(outputStatus_, playback_->outputStatus(), Field::outputStatus);
    publish(signalPath_, playback_->signalPath(), Field::signalPath);
}

void LibraryViewModel::bindPlaybackOutput() {
    // The coordinator stores what its backends report; the view model chains
    // behind its handlers and republishes the coordinator's values, so a
    // report the coordinator ignores (a backend that is not active) changes
    // nothing here either.
    auto chain = [this](const std::shared_ptr<NadrelPlaybackBackend>& backend) {
        if (!backend) return;
        auto republish = [weakSelf = weak(), &main = main_] {
            if (main.isCurrent()) {
                if (auto self = weakSelf.lock()) self->syncPlaybackOutput();
            } else {
                main.post([weakSelf] {
                    if (auto self = weakSelf.lock()) self->syncPlaybackOutput();
                });
            }
        };
        backend->onOutputStatusChanged = [previous = std::move(backend->onOutputStatusChanged),
                                          republish](const PlaybackOutputStatus& status) {
            if (previous) previous(status);
            republish();
        };
        backend->onSignalPathChanged = [previous = std::move(backend->onSignalPathChanged),
                                        republish](const std::optional<PlaybackSignalPath>& path) {
            if (previous) previous(path);
            republish();
        };
    };
    chain(playback_->standardBackend());
    if (playback_->exclusiveBackend() != playback_->standardBackend()) chain(playback_->exclusiveBackend());
    syncPlaybackOutput();
}

void LibraryViewModel::installPlaybackHooks() {
    playback_->resolveOfflineFile = [weakSelf = weak()](const Track& track,
                                                        std::function<void(OfflineFileAnswer)> answer) {
        if (auto self = weakSelf.lock()) {
            self->resolveOfflineFile(track, std::move(answer));
        } else if (answer) {
            answer(OfflineFileAnswer{});
        }
    };
    playback_->resolveExclusiveSource = [weakSelf = weak()](const Track& track,
                                                            std::function<void(std::shared_ptr<PCMSource>)> answer) {
        if (auto self = weakSelf.lock()) {
            self->resolveExclusiveSource(track, std::move(answer));
        } else if (answer) {
            answer(nullptr);
        }
    };
    playback_->onPlaybackStarted = [weakSelf = weak()](const Track& track, DeliveryKind kind) {
        if (auto self = weakSelf.lock()) self->playbackStarted(track, kind);
    };
    playback_->onPlaybackFailed = [weakSelf = weak()](const Track& track) {
        if (auto self = weakSelf.lock()) self->playbackFailed(track);
    };
    // The desktop's Play after a launch: what the window's play button does.
    playback_->playStoredQueue = [weakSelf = weak()] {
        if (auto self = weakSelf.lock()) self->resumePersistedQueue();
    };
}

}  // namespace nadrel
