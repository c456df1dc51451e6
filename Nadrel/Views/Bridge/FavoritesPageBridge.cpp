#include "Nadrel/Views/Bridge/FavoritesPageBridge.hpp"

#include <QVariantMap>

#include <utility>

namespace nadrel {

namespace {

QString toQString(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

FavoritesPageBridge::FavoritesPageBridge(QObject* parent)
    : QObject(parent), albums_(new AlbumSubsetListModel(this)) {}

void FavoritesPageBridge::update(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                 const std::set<std::string>& albumIDs, const std::set<std::string>& artistIDs) {
    auto content = FavoritesBrowsePresenter::content(snapshot, albumIDs, artistIDs);
    QVariantList artists;
    for (const auto& artist : content.artists) {
        QVariantMap map{{"artistID", toQString(artist.id)},
                        {"serverID", toQString(artist.serverID)},
                        {"name", toQString(artist.name)},
                        {"albumCount", QVariant::fromValue<qlonglong>(artist.albumCount)}};
        if (artist.coverArtID) map.insert("coverArtID", toQString(*artist.coverArtID));
        artists.push_back(map);
    }
    if (content.albums != albums_->albums()) albums_->setAlbums(std::move(content.albums));
    artists_ = std::move(artists);
    emit changed();
}

}  // namespace nadrel
