/*
 * Connects four window panels to the view model and its playback coordinator. Three small ports
 * answer the bridges' questions by reading the view model at the moment of the call, so a refresh
 * is enough to bring a bridge up to date. Published fields, session snapshots and queue changes
 * trigger those refreshes, each aimed at the bridges that show the changed data. In the other
 * direction, a change of the window's album id is looked up and handed to the view model as a
 * selection. The callbacks capture the owning object, so its destructor removes them before the
 * members are destroyed.
 */
#include "Nadrel/Views/Shell/WindowPanelBridges.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"
#include "Nadrel/Presenters/AlbumSidePanelPort.hpp"
#include "Nadrel/Presenters/CurrentTrackAlbum.hpp"
#include "Nadrel/Presenters/PlayerBarPort.hpp"
#include "Nadrel/Presenters/TopBarPort.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Bridge/AlbumSidePanelBridge.hpp"
#include "Nadrel/Views/Bridge/PlayerBarBridge.hpp"
#include "Nadrel/Views/Bridge/RoutePickerBridge.hpp"
#include "Nadrel/Views/Bridge/TopBarBridge.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"

#include <QVariant>

namespace nadrel {
namespace {

/// The pixel size of the side panel's cover.
constexpr std::int64_t kPanelCoverPixelSize = 1024;

// Serves the player bar. Transport actions go to the coordinator, except play/pause, which goes
// through the view model like the window's other play/pause paths.
class PanelsPlayerBarPort final : public PlayerBarPort {
public:
    explicit PanelsPlayerBarPort(LibraryViewModel& viewModel) : viewModel_(viewModel) {}

    PlaybackQueue& queue() override { return coordinator().queue(); }
    PlaybackSession::Snapshot snapshot() const override { return coordinator().session().snapshot(); }
    std::optional<Album> currentAlbum() const override {
        const auto track = coordinator().queue().currentTrack();
        const auto& presentation = viewModel_.presentation();
        // Both pointers are valid for this call alone: one points into the view model, the other
        // to the local track. A missing presentation or track is passed as null.
        return currentTrackAlbum(presentation ? &*presentation : nullptr, track ? &*track : nullptr);
    }
    PlaybackOutputStatus outputStatus() const override { return viewModel_.outputStatus(); }
    std::optional<PlaybackFormatDisplay> formatDisplay() const override {
        // The four view model values read here are the ones for which observe() refreshes the
        // player; a track change arrives through the queue observer instead.
        return PlaybackFormatDisplay::make(coordinator().queue().currentTrack(), viewModel_.playbackDeliveryKind(),
                                           viewModel_.signalPath(), viewModel_.outputStatus(),
                                           viewModel_.streamingPolicy(), coordinator().networkContext());
    }
    bool directOutputEnabled() const override { return coordinator().directOutputEnabled(); }
    void setDirectOutputEnabled(bool enabled) override { coordinator().setDirectOutputEnabled(enabled); }
    void clearLastDirectOutputFailure() override { coordinator().clearLastDirectOutputFailure(); }
    void togglePlayPause() override { viewModel_.togglePlayPause(); }
    // Skipping needs the view model's current client, so it is fetched at the time of the call and
    // not kept.
    void next() override { coordinator().next(viewModel_.client()); }
    void previous() override { coordinator().previous(viewModel_.client()); }
    void seek(double target) override { coordinator().seek(target); }

private:
    // Requires the view model to have a playback coordinator; the pointer is dereferenced without
    // a test.
    PlaybackCoordinator& coordinator() const { return *viewModel_.playback(); }
    LibraryViewModel& viewModel_;
};

// Serves the album side panel. The methods about the album start from the view model's current
// selection, so with nothing selected the queries return empty values and the actions do nothing.
class PanelsSidePanelPort final : public AlbumSidePanelPort {
public:
    explicit PanelsSidePanelPort(LibraryViewModel& viewModel) : viewModel_(viewModel) {}
    // Ends a cover request still running when the panel's port goes away.
    ~PanelsSidePanelPort() override { coverTask_.cancel(); }

    std::optional<Album> album() const override { return viewModel_.selectedAlbum(); }
    std::vector<Track> tracks() const override {
        const auto& album = viewModel_.selectedAlbum();
        return album ? viewModel_.detailTracksFor(*album) : std::vector<Track>{};
    }
    bool isLoading() const override { return viewModel_.isLoadingDetail(); }
    // Empty has two meanings here: no album is selected, or the selected one has no recorded
    // state. downloadProgress() follows the same pattern.
    std::optional<OfflineDownloadStore::State> offlineState() const override {
        const auto& album = viewModel_.selectedAlbum();
        if (!album) return std::nullopt;
        const auto found = viewModel_.offlineStates().find(album->id);
        if (found == viewModel_.offlineStates().end()) return std::nullopt;
        return found->second;
    }
    std::optional<AlbumDownloadProgress> downloadProgress() const override {
        const auto& album = viewModel_.selectedAlbum();
        if (!album) return std::nullopt;
        const auto found = viewModel_.downloadProgress().find(album->id);
        if (found == viewModel_.downloadProgress().end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> currentTrackID() const override {
        const auto track = viewModel_.playback()->queue().currentTrack();
        return track ? std::optional<std::string>(track->id) : std::nullopt;
    }
    bool isFavorite() const override {
        const auto& album = viewModel_.selectedAlbum();
        return album && viewModel_.isFavoriteAlbum(album->id);
    }
    std::uint64_t artworkGeneration() const override {
        return static_cast<std::uint64_t>(viewModel_.artworkGeneration());
    }

    void play(std::size_t index) override {
        const auto& album = viewModel_.selectedAlbum();
        if (!album) return;
        const auto tracks = viewModel_.detailTracksFor(*album);
        // The tracks are read afresh, so the row index may no longer fit: with 10 tracks, index 9
        // plays and index 10 is ignored.
        if (index < tracks.size()) viewModel_.playAlbum(tracks[index], *album);
    }
    void addToQueue() override {
        if (const auto& album = viewModel_.selectedAlbum()) viewModel_.addToQueue(viewModel_.detailTracksFor(*album));
    }
    void favorite() override {
        if (const auto& album = viewModel_.selectedAlbum()) viewModel_.toggleFavoriteAlbum(*album);
    }
    void download() override {
        if (const auto& album = viewModel_.selectedAlbum()) viewModel_.downloadSelectedAlbum(*album);
    }
    void cancelDownload() override {
        if (const auto& album = viewModel_.selectedAlbum()) viewModel_.cancelDownload(*album);
    }
    void removeOffline() override {
        if (const auto& album = viewModel_.selectedAlbum()) viewModel_.removeOffline(*album);
    }
    // The window's album id follows the view model's selection, so clearing
    // that one field closes the panel for good: a later tab change or search
    // edit republishes "no album", and the same album opens again on a click.
    void close() override { viewModel_.clearSelectedAlbum(); }
    void startCoverTask(const std::string&, std::uint64_t) override {
        // Cancelling first keeps one cover request at a time, and leaves none running when no
        // album is selected. The cover is requested for the view model's selection, not for the id
        // passed in.
        coverTask_.cancel();
        if (const auto& album = viewModel_.selectedAlbum())
            coverTask_ = viewModel_.requestAlbumArtwork(*album, ArtworkLane::foreground, ArtworkConsumer{},
                                                        kPanelCoverPixelSize);
    }
    void cancelCoverTask(const std::string&, std::uint64_t) override { coverTask_.cancel(); }

private:
    LibraryViewModel& viewModel_;
    ViewModelTask coverTask_;
};

class PanelsTopBarPort final : public TopBarPort {
public:
    explicit PanelsTopBarPort(LibraryViewModel& viewModel) : viewModel_(viewModel) {}

    std::int64_t artistCount() const override {
        const auto& presentation = viewModel_.presentation();
        return presentation ? static_cast<std::int64_t>(presentation->artists().size()) : 0;
    }
    std::int64_t albumCount() const override {
        const auto& presentation = viewModel_.presentation();
        return presentation ? static_cast<std::int64_t>(presentation->albums().size()) : 0;
    }
    // A sync counts as running for as long as the view model holds a progress value.
    bool isSyncing() const override { return viewModel_.syncProgress().has_value(); }
    LibrarySyncCancellation* syncCancellation() override { return viewModel_.syncCancellation(); }
    void publishStatus(const std::string& text) override { viewModel_.publishSyncState(text); }

private:
    LibraryViewModel& viewModel_;
};

}  // namespace

// Declared in the header by name and defined here, so the port classes can stay local to this
// source. The bridges are given references to these members, so a Ports object must stay at one
// address while they live.
struct WindowPanelBridges::Ports {
    explicit Ports(LibraryViewModel& viewModel) : player(viewModel), sidePanel(viewModel), topBar(viewModel) {}
    PanelsPlayerBarPort player;
    PanelsSidePanelPort sidePanel;
    PanelsTopBarPort topBar;
};

WindowPanelBridges::WindowPanelBridges(std::shared_ptr<LibraryViewModel> viewModel, Settings& settings,
                                       NadrelLocalizationState& localization,
                                       std::shared_ptr<SoundServer> soundServer, BlockingRunner runBlocking,
                                       MainExecutor& main)
    : viewModel_(std::move(viewModel)), ports_(std::make_unique<Ports>(*viewModel_)) {
    player_ = std::make_unique<PlayerBarBridge>(ports_->player, settings, localization);
    sidePanel_ = std::make_unique<AlbumSidePanelBridge>(ports_->sidePanel, localization);
    topBar_ = std::make_unique<TopBarBridge>(ports_->topBar, localization);
    routePicker_ = std::make_unique<RoutePickerBridge>(std::move(soundServer), std::move(runBlocking), main);

    // The session and the queue have one observer each, and nothing else
    // in the window watches them: the bar follows every position tick, the
    // panel the current row.
    auto& coordinator = *viewModel_->playback();
    // Registered after the bridges are made, because the callbacks use player_ and sidePanel_
    // without a null test.
    coordinator.session().setSnapshotObserver([this](const PlaybackSession::Snapshot&) {
        player_->refresh();
        sidePanel_->refresh();
    });
    coordinator.queue().setChangeObserver([this] {
        player_->refresh();
        sidePanel_->refresh();
    });
    // The field travels as an int because the header just forward-declares LibraryViewModel and
    // cannot name its nested Field.
    observer_ = viewModel_->addObserver([this](LibraryViewModel::Field field) { observe(static_cast<int>(field)); });
}

// Cuts the controller connection, the field observer and both playback observers while the bridges
// still exist. The empty functions release the single observer slots of the session and the queue.
WindowPanelBridges::~WindowPanelBridges() {
    QObject::disconnect(selectionConnection_);
    viewModel_->removeObserver(observer_);
    auto& coordinator = *viewModel_->playback();
    coordinator.session().setSnapshotObserver({});
    coordinator.queue().setChangeObserver({});
}

void WindowPanelBridges::observe(int raw) {
    using Field = LibraryViewModel::Field;
    switch (static_cast<Field>(raw)) {
        case Field::outputStatus:
        case Field::signalPath:
        case Field::playbackDeliveryKind:
        case Field::streamingPolicy:
            player_->refresh();
            break;
        case Field::presentation:
            // Counts, and the album the current track belongs to.
            topBar_->refresh();
            player_->refresh();
            break;
        case Field::syncProgress:
        case Field::syncState:
            topBar_->refresh();
            break;
        // The side panel's port reads these values straight from the view model, so one refresh
        // covers whichever of them changed.
        case Field::selectedAlbum:
        case Field::detailTracks:
        case Field::isLoadingDetail:
        case Field::offlineStates:
        case Field::downloadProgress:
        case Field::favoriteAlbumIDs:
        case Field::artworkGeneration:
            sidePanel_->refresh();
            break;
        // Fields such as the search text and the tab are shown by none of these bridges.
        default:
            break;
    }
}

void WindowPanelBridges::attach(MainWindowController& controller) {
    // Drops the connection to an earlier controller, so that one can no longer drive the
    // selection; on the first call the connection is empty and this does nothing.
    QObject::disconnect(selectionConnection_);
    controller_ = &controller;
    // With the controller as context, Qt ends the connection when the controller is destroyed. The
    // other case, this object going first, is covered by the destructor.
    selectionConnection_ = QObject::connect(&controller, &MainWindowController::selectedAlbumIdChanged, &controller,
                                            [this] { followSelection(); });
    // An album chosen before attach() raised no signal here, so it is picked up now. An empty id
    // likewise clears the view model's selection at once.
    followSelection();
}

void WindowPanelBridges::followSelection() {
    // The pages select an album in the window; its tracks come from the
    // view model. The album it already shows (reopened, or the selection it
    // published itself) is not loaded again.
    if (!controller_) return;
    const auto id = controller_->selectedAlbumId().toStdString();
    if (id.empty()) {
        viewModel_->clearSelectedAlbum();
        return;
    }
    // Also ends the echo: the window sets "a1", the view model selects it and publishes it, and a
    // follow-up with "a1" returns here instead of loading the tracks again.
    if (const auto& selected = viewModel_->selectedAlbum(); selected && selected->id == id) return;
    const Album* found = nullptr;
    if (const auto& presentation = viewModel_->presentation()) {
        const auto& byID = presentation->albumByID();
        if (const auto it = byID.find(id); it != byID.end()) found = it->second;
    }
    // An album found by search may be absent from the presentation, so the results are scanned by
    // id and the first match is taken.
    if (!found)
        for (const auto& album : viewModel_->searchResults().albums)
            if (album.id == id) {
                found = &album;
                break;
            }
    // A copy is passed because found points into the view model's own data, which selecting may
    // change. An id found in neither place leaves the current selection as it is.
    if (found) viewModel_->selectAlbum(Album(*found));
}

// The returned pointers stay owned by this object and are valid for its lifetime.
PlayerBarBridge* WindowPanelBridges::player() const { return player_.get(); }
AlbumSidePanelBridge* WindowPanelBridges::sidePanel() const { return sidePanel_.get(); }
TopBarBridge* WindowPanelBridges::topBar() const { return topBar_.get(); }
RoutePickerBridge* WindowPanelBridges::routePicker() const { return routePicker_.get(); }

// The window receives plain pointers through dynamic properties and takes no ownership, so it must
// stop using them before this object is destroyed. A null window is ignored.
void WindowPanelBridges::install(QObject* window) const {
    if (window == nullptr) return;
    // The picker before the player, so the live bar is made once, with both.
    window->setProperty("routePicker", QVariant::fromValue(routePicker_.get()));
    window->setProperty("player", QVariant::fromValue(player_.get()));
    window->setProperty("sidePanel", QVariant::fromValue(sidePanel_.get()));
    window->setProperty("topBarStatus", QVariant::fromValue(topBar_.get()));
}

}  // namespace nadrel
