/*
 * Presents a replaceable vector of albums to Qt views as a flat list. Values and role names come
 * from LibraryAlbumListModel, so a delegate using those roles works with either model.
 */
#include "Nadrel/Views/Bridge/AlbumSubsetListModel.hpp"

#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"

#include <utility>

namespace nadrel {

AlbumSubsetListModel::AlbumSubsetListModel(QObject* parent) : QAbstractListModel(parent) {}

void AlbumSubsetListModel::setAlbums(std::vector<Album> albums) {
    // An equal list keeps the delegates and their artwork requests.
    if (albums == albums_) return;
    // Read before the vector is replaced. Swapping 5 albums for 5 others resets the rows but sends
    // no countChanged.
    const int before = count();
    beginResetModel();
    albums_ = std::move(albums);
    endResetModel();
    if (count() != before) emit countChanged();
}

// A valid parent is a row, and rows have no children.
int AlbumSubsetListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AlbumSubsetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    return LibraryAlbumListModel::albumData(albums_[static_cast<std::size_t>(index.row())], role);
}

QHash<int, QByteArray> AlbumSubsetListModel::roleNames() const { return LibraryAlbumListModel::albumRoleNames(); }

}  // namespace nadrel
