/*
 * Turns what the port reports into properties for Qt Quick and the panel's presses into port
 * calls. refresh() copies the album and tracks and builds the rows. The text getters for the album
 * format that copy, while badge, download, favourite and loading state are read from the port at
 * each call, so bindings follow them only once `changed` is emitted. play(), playQueue() and
 * pressDownload() test the same rules the getters show. At most one cover task is recorded at a
 * time, and starting, ending and closing all pass through endCoverTask().
 */
#include "Nadrel/Views/Bridge/AlbumSidePanelBridge.hpp"

#include "Nadrel/Presenters/ArtworkTaskKey.hpp"
#include "Nadrel/Presenters/PlaybackTimeText.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <QVariantMap>

namespace nadrel {
namespace {

QString sidePanelText(const std::string& text) { return QString::fromStdString(text); }

const char* sidePanelActionName(AlbumSidePanelPresenter::DownloadAction action) {
    switch (action) {
        case AlbumSidePanelPresenter::DownloadAction::cancelDownload: return "cancelDownload";
        case AlbumSidePanelPresenter::DownloadAction::removeOffline: return "removeOffline";
        case AlbumSidePanelPresenter::DownloadAction::download: return "download";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when an enumerator is added without a name.
    return "download";
}

}  // namespace

AlbumSidePanelBridge::AlbumSidePanelBridge(AlbumSidePanelPort& port, NadrelLocalizationState& localization,
                                           QObject* parent)
    : QObject(parent), port_(port), localization_(localization) {
    // The QPointer becomes null when the bridge is destroyed, so a late language notice does
    // nothing.
    QPointer<AlbumSidePanelBridge> self(this);
    // The download control's label depends on the language and is computed when read, so the
    // `changed` signal from refresh() is what makes QML fetch it again.
    languageSubscription_ = localization_.observe([self](NadrelLanguage) {
        if (self) self->refresh();
    });
    refresh();
}

AlbumSidePanelBridge::~AlbumSidePanelBridge() = default;

void AlbumSidePanelBridge::refresh() {
    album_ = port_.album();
    // Without an album the tracks are emptied too, so playTrack() then accepts no index.
    tracks_ = album_ ? port_.tracks() : std::vector<Track>{};
    const auto current = port_.currentTrackID();
    rows_.clear();
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const auto& track = tracks_[i];
        QVariantMap row;
        row.insert(QStringLiteral("number"), sidePanelText(AlbumSidePanelPresenter::rowNumberText(i)));
        row.insert(QStringLiteral("title"), sidePanelText(track.title));
        row.insert(QStringLiteral("duration"),
                   sidePanelText(PlaybackTimeText::duration(track.duration).value_or(std::string())));
        // Fixed when the row is built: a change of the playing track shows in the rows only after
        // the next refresh().
        row.insert(QStringLiteral("isCurrent"), AlbumSidePanelPresenter::isCurrentRow(current, track));
        rows_.push_back(row);
    }
    // Emitted after album, tracks and rows are all replaced, so a handler never reads a new title
    // beside old rows.
    emit changed();
}

QString AlbumSidePanelBridge::title() const { return album_ ? sidePanelText(album_->title) : QString(); }

QString AlbumSidePanelBridge::artistName() const { return album_ ? sidePanelText(album_->artistName) : QString(); }

QString AlbumSidePanelBridge::caption() const {
    // Passes the number of loaded tracks, which can differ from the album's own songCount.
    return album_ ? sidePanelText(AlbumSidePanelPresenter::captionLine(*album_, tracks_.size())) : QString();
}

bool AlbumSidePanelBridge::hasBadge() const {
    return AlbumSidePanelPresenter::offlineBadge(port_.offlineState()).has_value();
}

QString AlbumSidePanelBridge::badgeText() const {
    const auto badge = AlbumSidePanelPresenter::offlineBadge(port_.offlineState());
    return badge ? sidePanelText(badge->text) : QString();
}

QString AlbumSidePanelBridge::badgeSymbol() const {
    const auto badge = AlbumSidePanelPresenter::offlineBadge(port_.offlineState());
    return badge ? sidePanelText(badge->symbol) : QString();
}

QString AlbumSidePanelBridge::serverId() const { return album_ ? sidePanelText(album_->serverID) : QString(); }

QString AlbumSidePanelBridge::imageId() const { return album_ ? sidePanelText(album_->id) : QString(); }

QString AlbumSidePanelBridge::coverTaskKey() const {
    return album_ ? sidePanelText(ArtworkTaskKey::idText(album_->id, album_->coverArtID)) : QString();
}

int AlbumSidePanelBridge::coverTaskGeneration() const { return static_cast<int>(port_.artworkGeneration()); }

bool AlbumSidePanelBridge::canPlay() const { return AlbumSidePanelPresenter::canPlay(port_.isLoading(), !tracks_.empty()); }

// Computed anew at each call from the port's current state. The download getters and
// pressDownload() all go through here, so for one port state the label, the symbol and the action
// taken agree.
AlbumSidePanelPresenter::DownloadControl AlbumSidePanelBridge::control() const {
    return AlbumSidePanelPresenter::downloadControl(port_.offlineState(), port_.downloadProgress(), port_.isLoading(),
                                                    !tracks_.empty(), localization_.language());
}

QString AlbumSidePanelBridge::downloadAction() const { return QString::fromLatin1(sidePanelActionName(control().action)); }
QString AlbumSidePanelBridge::downloadLabel() const { return sidePanelText(control().label); }
QString AlbumSidePanelBridge::downloadSymbol() const { return sidePanelText(control().symbol); }
bool AlbumSidePanelBridge::downloadDisabled() const { return control().isDisabled; }
bool AlbumSidePanelBridge::downloadShowsProgress() const { return control().showsProgress; }
bool AlbumSidePanelBridge::downloadHasValue() const { return control().progressValue.has_value(); }
// 0 also stands for no value; downloadHasValue() tells the two apart.
double AlbumSidePanelBridge::downloadValue() const { return control().progressValue.value_or(0); }

QString AlbumSidePanelBridge::trackArea() const {
    switch (AlbumSidePanelPresenter::trackArea(port_.isLoading(), !tracks_.empty())) {
        case AlbumSidePanelPresenter::TrackArea::noTracksMessage: return QStringLiteral("noTracksMessage");
        case AlbumSidePanelPresenter::TrackArea::placeholders: return QStringLiteral("placeholders");
        case AlbumSidePanelPresenter::TrackArea::tracks: return QStringLiteral("tracks");
    }
    return QStringLiteral("tracks");
}

int AlbumSidePanelBridge::placeholderRowCount() const {
    // Uses the album's own song count because tracks_ can still be empty while placeholders show.
    return static_cast<int>(AlbumSidePanelPresenter::placeholderRowCount(album_ ? album_->songCount : 0));
}

QString AlbumSidePanelBridge::favoriteSymbol() const {
    return port_.isFavorite() ? QStringLiteral("star.fill") : QStringLiteral("star");
}

void AlbumSidePanelBridge::favorite() {
    port_.favorite();
    // The favourite state is not part of the copy refresh() makes, so the signal alone is enough
    // for favoriteSymbol() to be read again from the port.
    emit changed();
}

void AlbumSidePanelBridge::play() {
    // Asked again at the press, since the port's loading state may have changed after QML last
    // read canPlay.
    if (canPlay()) port_.play(0);
}

void AlbumSidePanelBridge::playTrack(int index) {
    // The index is a row of the last refresh(): with 12 tracks 0 to 11 pass, and anything else is
    // ignored. Unlike play(), this does not ask canPlay(), so a listed track is passed on even
    // while the port is loading.
    if (index >= 0 && static_cast<std::size_t>(index) < tracks_.size()) port_.play(static_cast<std::size_t>(index));
}

void AlbumSidePanelBridge::playQueue() {
    if (canPlay()) port_.addToQueue();
}

void AlbumSidePanelBridge::pressDownload() {
    // Taken once, so the disabled test and the action come from the same state.
    const auto shown = control();
    if (shown.isDisabled) return;
    switch (shown.action) {
        case AlbumSidePanelPresenter::DownloadAction::cancelDownload: port_.cancelDownload(); break;
        case AlbumSidePanelPresenter::DownloadAction::removeOffline: port_.removeOffline(); break;
        case AlbumSidePanelPresenter::DownloadAction::download: port_.download(); break;
    }
}

void AlbumSidePanelBridge::close() {
    endCoverTask();
    port_.close();
}

void AlbumSidePanelBridge::coverTaskStarted(const QString& key, int generation) {
    // A task still running under another key ends before the new one starts.
    endCoverTask();
    // The generation returns from QML as an int. A negative one is raised to 0 first, because -1
    // converted to std::uint64_t would become 18446744073709551615. Key and generation are kept
    // together so that the later cancel names exactly the task that was started.
    runningCover_ = RunningCover{key.toStdString(), static_cast<std::uint64_t>(std::max(generation, 0))};
    port_.startCoverTask(runningCover_->key, runningCover_->generation);
}

void AlbumSidePanelBridge::coverTaskEnded() { endCoverTask(); }

void AlbumSidePanelBridge::endCoverTask() {
    // Makes repeated ends harmless: when close() is followed by coverTaskEnded(), the port gets
    // one cancel.
    if (!runningCover_) return;
    // Cleared before the port is called, so if cancelCoverTask() leads back into this class, no
    // running task is found and none is cancelled twice.
    const auto ended = *std::exchange(runningCover_, std::nullopt);
    port_.cancelCoverTask(ended.key, ended.generation);
}

}  // namespace nadrel
