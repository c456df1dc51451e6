/*
 * Serves a replaceable vector of albums to Qt views as a flat, read-only list. setAlbums swaps the
 * whole vector inside a model reset, and rowCount and data answer from it. QML delegates find
 * values by the names in roleNames, so a role handled in data needs its entry there too.
 */
#include "Nadrel/Views/Bridge/ArtistAlbumListModel.hpp"

#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

ArtistAlbumListModel::ArtistAlbumListModel(QObject* parent) : QAbstractListModel(parent) {}

void ArtistAlbumListModel::setAlbums(std::vector<Album> albums) {
    if (albums == albums_) return;
    // Compared before the move empties `albums`. Replacing three albums by three others resets the
    // rows but leaves countChanged silent.
    const bool countChanges = albums.size() != albums_.size();
    beginResetModel();
    albums_ = std::move(albums);
    endResetModel();
    if (countChanges) emit countChanged();
}

int ArtistAlbumListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(albums_.size());
}

QVariant ArtistAlbumListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= albums_.size()) return {};
    const Album& album = albums_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case albumIDRole:
        return toQString(album.id);
    case serverIDRole:
        return toQString(album.serverID);
    case Qt::DisplayRole:
    case titleRole:
        return toQString(album.title);
    case artistNameRole:
        return toQString(album.artistName);
    case yearRole:
        // A missing year is an invalid QVariant, which keeps it distinct from a year of 0.
        return album.year ? QVariant(static_cast<qlonglong>(*album.year)) : QVariant();
    case coverArtIDRole:
        return album.coverArtID ? QVariant(toQString(*album.coverArtID)) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> ArtistAlbumListModel::roleNames() const {
    return {{albumIDRole, "albumID"},       {serverIDRole, "serverID"}, {titleRole, "title"},
            {artistNameRole, "artistName"}, {yearRole, "year"},         {coverArtIDRole, "coverArtID"}};
}

}  // namespace nadrel
