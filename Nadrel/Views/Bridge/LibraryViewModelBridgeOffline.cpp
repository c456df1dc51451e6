// The bridge's part for artwork requests, offline state and downloads.
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include "Nadrel/Views/Bridge/OfflineAlbumListModel.hpp"
#include "Platform/Json/EnumText.hpp"

#include <QUrl>

#include <limits>

namespace nadrel {
namespace {

// Only the exact, case-sensitive text "foreground" selects the foreground lane. Any other name,
// such as "Foreground" or a misspelling, quietly becomes prefetch.
ArtworkLane laneNamed(const QString& lane) {
    return lane == QStringLiteral("foreground") ? ArtworkLane::foreground : ArtworkLane::prefetch;
}

QVariantMap albumMap(const Album& album) {
    return {{"albumID", toQString(album.id)},
            {"serverID", toQString(album.serverID)},
            {"title", toQString(album.title)},
            {"artistName", toQString(album.artistName)}};
}

}  // namespace

QVariantMap LibraryViewModelBridge::offlineStates() const {
    QVariantMap map;
    for (const auto& [albumID, state] : viewModel_->offlineStates()) {
        // The size is passed with the pointer, so the raw value needs no terminating zero.
        // fromLatin1 makes one character of each byte, so a raw value outside Latin-1 would come
        // out garbled.
        const auto text = rawValue(state);
        map.insert(toQString(albumID), QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
    return map;
}

QVariantMap LibraryViewModelBridge::downloadProgress() const {
    QVariantMap map;
    for (const auto& [albumID, progress] : viewModel_->downloadProgress()) {
        // Byte counts go in as qlonglong, which keeps totals above 2 GiB intact on their way to
        // QML.
        QVariantMap entry{{"completedTracks", progress.completedTracks},
                          {"totalTracks", progress.totalTracks},
                          {"receivedBytes", QVariant::fromValue<qlonglong>(progress.receivedBytes)},
                          {"percentText", toQString(progress.percentText().value_or(""))}};
        // The key is left out while the total is unknown, so a reader must test for its presence
        // instead of expecting 0.
        if (progress.expectedBytes) entry.insert("expectedBytes", QVariant::fromValue<qlonglong>(*progress.expectedBytes));
        map.insert(toQString(albumID), entry);
    }
    return map;
}

qint64 LibraryViewModelBridge::offlineStorageUsage() const { return viewModel_->offlineStorageUsage(); }

QVariantList LibraryViewModelBridge::offlineAlbums() const {
    QVariantList list;
    for (const auto& album : viewModel_->offlineAlbums()) list.append(albumMap(album));
    return list;
}

QVariantMap LibraryViewModelBridge::offlineArtworkFiles() const {
    QVariantMap map;
    for (const auto& [albumID, file] : viewModel_->offlineArtworkFiles())
        map.insert(toQString(albumID), QUrl::fromLocalFile(toQString(file.string())).toString());
    return map;
}

QObject* LibraryViewModelBridge::offlineAlbumModel() {
    // Made on the first call and reused afterwards, so every caller shares one model. The bridge
    // is its parent and deletes it.
    if (!offlineAlbumModel_) offlineAlbumModel_ = new OfflineAlbumListModel(viewModel_, this);
    return offlineAlbumModel_;
}

// --- lookups -------------------------------------------------------------------

std::optional<Album> LibraryViewModelBridge::albumWithID(const QString& albumID) const {
    // Three sources are tried in turn: the selected album, the presentation's index, then a walk
    // through the offline albums. The first match wins, so an album that is only stored offline
    // can still be found without a presentation. The caller gets its own copy, which stays valid
    // when those sources change.
    const auto id = albumID.toStdString();
    if (const auto& selected = viewModel_->selectedAlbum(); selected && selected->id == id) return selected;
    if (const auto& presentation = viewModel_->presentation()) {
        const auto& byID = presentation->albumByID();
        // The index holds pointer-like values, so the album itself is copied out here; the artist
        // index below needs no such step.
        if (const auto found = byID.find(id); found != byID.end()) return *found->second;
    }
    for (const auto& album : viewModel_->offlineAlbums())
        if (album.id == id) return album;
    return std::nullopt;
}

std::optional<Artist> LibraryViewModelBridge::artistWithID(const QString& artistID) const {
    const auto id = artistID.toStdString();
    if (const auto& selected = viewModel_->selectedArtist(); selected && selected->id == id) return selected;
    return publishedArtistWithID(*viewModel_, id);
}

// Search results come second, so an artist that turns up only in a search still resolves. The
// selected artist is not considered here; artistWithID checks it first.
std::optional<Artist> publishedArtistWithID(const LibraryViewModel& viewModel, const std::string& id) {
    if (const auto& presentation = viewModel.presentation()) {
        const auto& byID = presentation->artistByID();
        if (const auto found = byID.find(id); found != byID.end()) return found->second;
    }
    for (const auto& artist : viewModel.searchResults().artists)
        if (artist.id == id) return artist;
    return std::nullopt;
}

// --- artwork requests ------------------------------------------------------------

int LibraryViewModelBridge::nextArtworkRequestID() {
    // Ids stay positive; 0 means "nothing was asked".
    lastArtworkRequestID_ = lastArtworkRequestID_ == std::numeric_limits<int>::max() ? 1 : lastArtworkRequestID_ + 1;
    // With a 32-bit int, id 2147483647 is followed by 1, because adding one to it would overflow.
    return lastArtworkRequestID_;
}

// Takes the task of a request whose done callback was built with the same id. That callback may
// run before the view model's call has returned. If request 7 ends that early, its erase finds
// nothing and endedArtworkRequest_ becomes 7, so the task is dropped here instead of staying in
// the map for good. The caller still receives 7, and ending it later does nothing.
int LibraryViewModelBridge::keepArtworkRequest(ViewModelTask task, int requestID) {
    // A request that ended at once has already forgotten its id.
    if (endedArtworkRequest_ != requestID) artworkRequests_.emplace(requestID, std::move(task));
    return requestID;
}

LibraryViewModel::Done LibraryViewModelBridge::artworkRequestDone(int requestID) {
    return [this, alive = std::weak_ptr<bool>(alive_), requestID] {
        // This test must come before any member is touched: the callback can outlive the bridge,
        // and the captured this would then dangle.
        if (alive.expired()) return;
        // Nothing to erase means that the task is not stored yet or that artworkRequestEnded has
        // already taken it out.
        if (artworkRequests_.erase(requestID) == 0) endedArtworkRequest_ = requestID;
    };
}

int LibraryViewModelBridge::albumCellAppeared(const QString& albumID, const QString& lane) {
    const auto album = albumWithID(albumID);
    if (!album) return 0;
    // The id is drawn before the request starts because the done callback must carry it before a
    // task exists. The other request methods follow the same order.
    const int id = nextArtworkRequestID();
    return keepArtworkRequest(viewModel_->albumCellAppeared(*album, laneNamed(lane), artworkRequestDone(id)), id);
}

int LibraryViewModelBridge::requestAlbumArtwork(const QString& albumID, const QString& lane, int pixelSize) {
    const auto album = albumWithID(albumID);
    // A size of zero or less is refused before an id is drawn, just like an unknown album.
    if (!album || pixelSize <= 0) return 0;
    const int id = nextArtworkRequestID();
    return keepArtworkRequest(
        viewModel_->requestAlbumArtwork(*album, laneNamed(lane), ArtworkConsumer{}, pixelSize, artworkRequestDone(id)),
        id);
}

int LibraryViewModelBridge::artistCellAppeared(const QString& artistID, const QString& lane, const QString& surface) {
    const auto artist = artistWithID(artistID);
    if (!artist) return 0;
    const int id = nextArtworkRequestID();
    return keepArtworkRequest(
        viewModel_->artistCellAppeared(*artist, laneNamed(lane), surface.toStdString(), artworkRequestDone(id)), id);
}

int LibraryViewModelBridge::artistDetailAppeared(const QString& artistID, const QString& lane) {
    const auto artist = artistWithID(artistID);
    if (!artist) return 0;
    const int id = nextArtworkRequestID();
    return keepArtworkRequest(viewModel_->artistDetailAppeared(*artist, laneNamed(lane), artworkRequestDone(id)), id);
}

void LibraryViewModelBridge::artworkRequestEnded(int requestID) {
    const auto request = artworkRequests_.find(requestID);
    // Unknown ids, 0 and requests that have already finished all end here, so ending a request
    // twice has no effect.
    if (request == artworkRequests_.end()) return;
    // The task is copied out and its entry erased before cancel. Should cancel run the done
    // callback at once, that callback changes the same map, and no iterator into it is in use any
    // more.
    auto task = request->second;
    artworkRequests_.erase(request);
    task.cancel();
}

void LibraryViewModelBridge::promoteAlbumArtwork(const QString& albumID, const QString& lane) {
    if (const auto album = albumWithID(albumID)) viewModel_->promoteAlbumArtwork(*album, laneNamed(lane));
}

void LibraryViewModelBridge::promoteArtistArtwork(const QString& artistID, const QString& lane) {
    // No request is started or changed here directly; the lane is only recorded as a hint under a
    // key made from the server id and the artist id.
    if (const auto artist = artistWithID(artistID))
        viewModel_->recordLaneHint(laneNamed(lane), ArtworkLaneHints::key(artist->serverID, artist->id));
}

// --- offline albums and downloads ---------------------------------------------------

void LibraryViewModelBridge::downloadSelectedAlbum() {
    if (const auto& album = viewModel_->selectedAlbum()) viewModel_->downloadSelectedAlbum(*album);
}

void LibraryViewModelBridge::cancelDownload(const QString& albumID) {
    // An id that albumWithID cannot resolve is ignored without a signal, here and in
    // removeOffline.
    if (const auto album = albumWithID(albumID)) viewModel_->cancelDownload(*album);
}

void LibraryViewModelBridge::removeOffline(const QString& albumID) {
    if (const auto album = albumWithID(albumID)) viewModel_->removeOffline(*album);
}

void LibraryViewModelBridge::removeAllOffline() { viewModel_->removeAllOffline(); }

void LibraryViewModelBridge::addStorageFolder(const QString& path) {
    const QString local = path.startsWith(QStringLiteral("file:")) ? QUrl(path).toLocalFile() : path;
    viewModel_->addStorageFolder(local.toStdString(),
                                 [this, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> chosen) {
                                     // The signal is sent even when no folder came back, so a
                                     // waiting view gets an answer in both cases.
                                     if (!alive.expired()) emit storageFolderChosen(toQString(chosen.value_or("")));
                                 });
}

void LibraryViewModelBridge::requestDownloadLocation() {
    // The path arrives through downloadLocationRead, not as a return value, so the receiver must
    // be connected before this call.
    viewModel_->offlineDownloadLocation([this, alive = std::weak_ptr<bool>(alive_)](std::string path) {
        if (!alive.expired()) emit downloadLocationRead(toQString(path));
    });
}

}  // namespace nadrel
