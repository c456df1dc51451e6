/*
 * Turns what the port reports into the properties, rows and lists that the now-playing view binds
 * to. refresh() is the centre: it stores the track, snapshot and album, updates both list models
 * and then emits changed, upon which QML calls the getters again. Some getters use that stored
 * state, while those for shuffle, repeat and delivery ask the port directly. User actions go to
 * the port, the queue or the scrubber. An instance made by forViewModel also owns its port and
 * observes the view model until it is destroyed.
 */
#include "Nadrel/Views/Bridge/NowPlayingBridge.hpp"

#include "Nadrel/Presenters/LyricsPresenter.hpp"
#include "Nadrel/Presenters/NowPlayingPresenter.hpp"
#include "Nadrel/Presenters/PlaybackTimeText.hpp"
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelNowPlayingPort.hpp"
#include "Nadrel/Views/Bridge/NowPlayingLyricsListModel.hpp"
#include "Nadrel/Views/Bridge/NowPlayingQueueListModel.hpp"

#include <QPointer>
#include <QVariantMap>

namespace nadrel {
namespace {

QString nowPlayingText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reduces a track to its id so that two tracks can be compared when either may be absent; two
// absent ones count as equal.
std::optional<std::string> nowPlayingTrackID(const std::optional<Track>& track) {
    return track ? std::optional<std::string>(track->id) : std::nullopt;
}

}  // namespace

NowPlayingBridge::NowPlayingBridge(NowPlayingPort& port, NadrelLocalizationState& localization, QObject* parent)
    : QObject(parent),
      port_(port),
      localization_(localization),
      queue_(new NowPlayingQueueListModel(this)),
      lyricsLines_(new NowPlayingLyricsListModel(this)) {
    QPointer<NowPlayingBridge> self(this);
    // Texts are put together when they are read, so a new language needs only the signal and no
    // refresh. The QPointer turns null once the bridge is gone.
    languageSubscription_ = localization_.observe([self](NadrelLanguage) {
        if (self) emit self->changed();
    });
    // Fills the stored state at once, so the port must already be usable when it is passed in.
    refresh();
}

NowPlayingBridge::~NowPlayingBridge() {
    // Ends the observation made by forViewModel; a bridge built directly on a port has nothing to
    // detach.
    if (detach_) detach_();
}

NowPlayingBridge* NowPlayingBridge::forViewModel(LibraryViewModelBridge& viewModel,
                                                 NadrelLocalizationState& localization, QObject* parent) {
    // The port has to exist first because the constructor already reads through it. Moving the
    // unique_ptr afterwards leaves the object where it is, so the bridge's port_ reference stays
    // valid.
    auto port = std::make_unique<LibraryViewModelNowPlayingPort>(viewModel);
    auto* bridge = new NowPlayingBridge(*port, localization, parent);
    bridge->ownedPort_ = std::move(port);
    auto& model = viewModel.viewModel();
    QPointer<NowPlayingBridge> self(bridge);
    const auto observer = model.addObserver([self](LibraryViewModel::Field field) {
        using Field = LibraryViewModel::Field;
        switch (field) {
            case Field::presentation:
                // A new presentation can change album titles while the queue stays the same, so it
                // takes the path that also renews the titles.
                if (self) self->albumsChanged();
                break;
            case Field::lyricsTrackID:
            case Field::lyricsDocuments:
            case Field::nowPlayingText:
            case Field::outputStatus:
            case Field::playbackDeliveryKind:
                if (self) self->refresh();
                break;
            default:
                break;
        }
    });
    // The view model is captured by reference and used in the destructor, so it must outlive the
    // bridge.
    bridge->detach_ = [&model, observer] { model.removeObserver(observer); };
    return bridge;
}

void NowPlayingBridge::albumsChanged() {
    // The queue's tracks may be equal to those last seen, and without this flag refresh() would
    // then keep the old titles.
    albumTitlesStale_ = true;
    refresh();
}

void NowPlayingBridge::refresh() {
    auto track = port_.queue().currentTrack();
    // This must run before track_ is overwritten. Only the ids are compared, so new details for
    // the same track do not disturb a drag.
    if (nowPlayingTrackID(track) != nowPlayingTrackID(track_)) scrubber_.trackChanged();
    track_ = std::move(track);
    snapshot_ = port_.snapshot();
    scrubber_.positionChanged(snapshot_.mediaPosition);
    album_ = port_.currentAlbum();

    auto& queue = port_.queue();
    const auto& tracks = queue.canonicalTracks();
    // Looking up an album for each queued track is the costly part. On a plain position tick
    // neither condition holds and the stored titles are used again.
    if (albumTitlesStale_ || tracks != titledTracks_) {
        titledTracks_ = tracks;
        albumTitles_.clear();
        albumTitles_.reserve(tracks.size());
        // One title is added per track, in queue order, so entry 2 of albumTitles_ belongs to
        // entry 2 of tracks.
        for (const auto& entry : tracks) albumTitles_.push_back(NowPlayingPresenter::queueRowAlbumText(port_.albumOf(entry)));
        albumTitlesStale_ = false;
    }
    queue_->setQueue(tracks, albumTitles_, queue.currentIndex());

    auto documents = port_.lyricsDocuments();
    // The emptiness test has to come before the documents are moved away below.
    const auto content =
        LyricsPresenter::content(nowPlayingTrackID(track_), port_.lyricsTrackID(), !documents.empty());
    lyricsContent_ = static_cast<int>(content);
    // This branch reads track_ without a test, so it relies on LyricsPresenter answering documents
    // only when there is a current track.
    if (content == LyricsPresenter::Content::documents) {
        lyricsLines_->setDocuments(std::move(documents), snapshot_, track_->id);
    } else {
        // An empty list removes the previous track's lines, so they cannot linger while new lyrics
        // load.
        lyricsLines_->setDocuments({}, snapshot_, track_ ? track_->id : std::string());
    }

    auto related = album_ ? port_.relatedAlbums(*album_) : std::vector<Album>{};
    // The list has its own signal and is rebuilt only when it differs; otherwise each position
    // tick would make the view recreate its related albums. Without a current album it becomes
    // empty.
    if (related != related_) {
        related_ = std::move(related);
        relatedAlbums_.clear();
        for (const auto& album : related_) relatedAlbums_.push_back(albumEntry(album));
        emit relatedAlbumsChanged();
    }
    // Sent last, so that a handler reading several properties finds them all from the same
    // refresh.
    emit changed();
}

QString NowPlayingBridge::trackID() const { return track_ ? QString::fromStdString(track_->id) : QString(); }

QString NowPlayingBridge::titleText() const {
    return nowPlayingText(NowPlayingPresenter::titleText(track_, localization_.language()));
}

QString NowPlayingBridge::artistText() const {
    return album_ ? QString::fromStdString(album_->artistName) : QString();
}

QString NowPlayingBridge::albumText() const { return album_ ? QString::fromStdString(album_->title) : QString(); }

QString NowPlayingBridge::deliveryText() const {
    return nowPlayingText(NowPlayingPresenter::deliveryText(port_.deliveryKind(), port_.outputStatus()));
}

QString NowPlayingBridge::albumServerID() const {
    return album_ ? QString::fromStdString(album_->serverID) : QString();
}

QString NowPlayingBridge::albumID() const { return album_ ? QString::fromStdString(album_->id) : QString(); }

double NowPlayingBridge::position() const {
    return NowPlayingPresenter::displayedPosition(scrubber_, snapshot_, track_);
}

double NowPlayingBridge::upperBound() const { return NowPlayingPresenter::upperBound(track_); }

// A duration of 0 leaves no range to drag over, so the slider is off.
bool NowPlayingBridge::sliderEnabled() const { return NowPlayingPresenter::duration(track_) > 0; }

// Built on position(), so the label and the slider show the same value during a drag too.
QString NowPlayingBridge::elapsedText() const { return nowPlayingText(PlaybackTimeText::elapsed(position())); }

QString NowPlayingBridge::totalText() const {
    return nowPlayingText(PlaybackTimeText::elapsed(NowPlayingPresenter::duration(track_)));
}

QString NowPlayingBridge::playPauseSymbol() const {
    return nowPlayingText(PlayerBarPresenter::playPauseButton(snapshot_.state).symbol);
}

QString NowPlayingBridge::playPauseHelp() const {
    return nowPlayingText(NowPlayingPresenter::playPauseHelp(snapshot_.state, localization_.language()));
}

bool NowPlayingBridge::shuffleAccent() const {
    return PlayerBarPresenter::shuffleButton(port_.queue().isShuffleEnabled(), localization_.language()).accent;
}

QString NowPlayingBridge::shuffleHelp() const {
    return nowPlayingText(
        PlayerBarPresenter::shuffleButton(port_.queue().isShuffleEnabled(), localization_.language()).help);
}

QString NowPlayingBridge::repeatSymbol() const {
    return nowPlayingText(
        PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).symbol);
}

bool NowPlayingBridge::repeatAccent() const {
    return PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).accent;
}

QString NowPlayingBridge::repeatHelp() const {
    return nowPlayingText(PlayerBarPresenter::repeatButton(port_.queue().repeatMode(), localization_.language()).help);
}

QVariantList NowPlayingBridge::panels() const {
    QVariantList list;
    using Panel = NowPlayingPresenter::Panel;
    // The order of this list is the picker's order. It is built on each read so that the labels
    // follow the language.
    for (const auto panel : {Panel::queue, Panel::lyrics, Panel::related}) {
        QVariantMap map;
        map.insert("value", nowPlayingText(NowPlayingPresenter::panelRawValue(panel)));
        map.insert("label", nowPlayingText(NowPlayingPresenter::panelTitle(panel, localization_.language())));
        list.push_back(map);
    }
    return list;
}

QObject* NowPlayingBridge::queue() const { return queue_; }

bool NowPlayingBridge::clearAllEnabled() const {
    return NowPlayingPresenter::isClearAllEnabled(port_.queue().canonicalTracks().size());
}

QString NowPlayingBridge::lyricsContent() const {
    switch (static_cast<LyricsPresenter::Content>(lyricsContent_)) {
        case LyricsPresenter::Content::nothingPlaying: return QStringLiteral("nothingPlaying");
        case LyricsPresenter::Content::loading: return QStringLiteral("loading");
        case LyricsPresenter::Content::noLyrics: return QStringLiteral("noLyrics");
        // Leaves the switch for the return below, which also covers a number outside the enum.
        case LyricsPresenter::Content::documents: break;
    }
    return QStringLiteral("documents");
}

QObject* NowPlayingBridge::lyricsLines() const { return lyricsLines_; }

bool NowPlayingBridge::showsClearAll(const QString& panel) const {
    // Any name other than "queue", "related" included, is asked about as the lyrics panel. That
    // works only while those two panels get the same answer.
    return NowPlayingPresenter::showsClearAll(panel == QStringLiteral("queue") ? NowPlayingPresenter::Panel::queue
                                                                             : NowPlayingPresenter::Panel::lyrics);
}

// The transport calls do not refresh; their effect shows once refresh() next runs.
void NowPlayingBridge::togglePlayPause() { port_.togglePlayPause(); }
void NowPlayingBridge::next() { port_.next(); }
void NowPlayingBridge::previous() { port_.previous(); }

void NowPlayingBridge::pressRepeat() {
    PlayerBarPresenter::pressRepeat(port_.queue());
    // The repeat getters read the queue directly, so the signal is enough here.
    emit changed();
}

void NowPlayingBridge::toggleShuffle() {
    PlayerBarPresenter::toggleShuffle(port_.queue());
    // Shuffling can affect the queue's rows and current index, which reach the list model only
    // through refresh().
    refresh();
}

void NowPlayingBridge::selectQueue(int index) {
    // Qt views use -1 for "no row", which must not reach the playback queue.
    if (index < 0) return;
    port_.selectQueue(index);
}

void NowPlayingBridge::clearQueue() {
    port_.clearQueue();
    refresh();
}

void NowPlayingBridge::loadLyrics() {
    if (!track_) return;
    port_.loadLyrics(*track_, album_);
}

int NowPlayingBridge::requestRelatedArtwork(const QString& albumID) {
    const auto id = albumID.toStdString();
    // Only albums in the current related list can be asked for; an id left over from an earlier
    // list gives 0.
    for (const auto& album : related_)
        if (album.id == id) return port_.requestRelatedArtwork(album);
    return 0;
}

void NowPlayingBridge::endRelatedArtwork(int requestID) {
    if (requestID != 0) port_.endRelatedArtwork(requestID);
}

void NowPlayingBridge::beginScrub() {
    scrubber_.beginDrag();
    emit changed();
}

void NowPlayingBridge::scrubTo(double value) {
    // Moves the scrubber alone; playback stays where it is until endScrub.
    NowPlayingPresenter::dragTo(scrubber_, value, track_);
    emit changed();
}

void NowPlayingBridge::endScrub() {
    // The drag is ended with or without a track, and a seek follows only if the scrubber returns a
    // target. However many scrubTo calls came before, there is at most one seek.
    const auto target = scrubber_.endDrag(track_.has_value());
    if (target) port_.seek(*target);
    emit changed();
}

}  // namespace nadrel
