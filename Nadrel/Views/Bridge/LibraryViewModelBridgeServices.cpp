// The bridge's favourites and lyrics: properties, queries and actions.
#include "Nadrel/ViewModel/LyricsDisplayLines.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/LyricsLineListModel.hpp"

#include <QStringList>

namespace nadrel {
namespace {

QStringList toQStringList(const std::set<std::string>& ids) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(ids.size()));
    for (const auto& id : ids) list.push_back(toQString(id));
    return list;
}

}  // namespace

QStringList LibraryViewModelBridge::favoriteAlbumIDs() const { return toQStringList(viewModel_->favoriteAlbumIDs()); }

QStringList LibraryViewModelBridge::favoriteArtistIDs() const {
    return toQStringList(viewModel_->favoriteArtistIDs());
}

QString LibraryViewModelBridge::lyricsTrackID() const {
    const auto& id = viewModel_->lyricsTrackID();
    return id ? toQString(*id) : QString();
}

bool LibraryViewModelBridge::isLoadingLyrics() const { return viewModel_->isLoadingLyrics(); }

QObject* LibraryViewModelBridge::lyricsLines() const {
    // Lyrics published before the bridge existed reach the model here.
    lyricsLines_->setLines(lyricsDisplayLines(viewModel_->lyricsDocuments()));
    return lyricsLines_;
}

bool LibraryViewModelBridge::isFavoriteAlbum(const QString& albumID) const {
    return viewModel_->isFavoriteAlbum(albumID.toStdString());
}

bool LibraryViewModelBridge::isFavoriteArtist(const QString& artistID) const {
    return viewModel_->isFavoriteArtist(artistID.toStdString());
}

void LibraryViewModelBridge::toggleFavoriteAlbum(const QString& albumID) {
    Album album;
    album.id = albumID.toStdString();
    viewModel_->toggleFavoriteAlbum(album);
}

void LibraryViewModelBridge::toggleFavoriteArtist(const QString& artistID) {
    Artist artist;
    artist.id = artistID.toStdString();
    viewModel_->toggleFavoriteArtist(artist);
}

void LibraryViewModelBridge::loadLyrics() { viewModel_->loadLyricsOfCurrentTrack(); }

LyricsLineListModel* LibraryViewModelBridge::makeLyricsLines() {
    // Runs while the bridge is being built (a member initialiser), before
    // the view model is stored: only the connection is made here; the
    // documents already present are taken when QML first reads the model.
    auto* model = new LyricsLineListModel(this);
    connect(this, &LibraryViewModelBridge::lyricsDocumentsChanged, model,
            [this, model] { model->setLines(lyricsDisplayLines(viewModel_->lyricsDocuments())); });
    return model;
}

}  // namespace nadrel
