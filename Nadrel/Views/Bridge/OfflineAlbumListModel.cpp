/*
 * Exposes the view model's offline albums as rows without keeping a copy: rowCount() and data()
 * read the shared view model on each call. An observer registered in the constructor turns changes
 * of the album list or the cover files into a model reset, and the destructor unregisters it.
 */
#include "Nadrel/Views/Bridge/OfflineAlbumListModel.hpp"

#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include <QUrl>

namespace nadrel {

OfflineAlbumListModel::OfflineAlbumListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(std::move(viewModel)) {
    observerID_ = viewModel_->addObserver([this](LibraryViewModel::Field field) {
        if (field != LibraryViewModel::Field::offlineAlbums && field != LibraryViewModel::Field::offlineArtworkFiles)
            return;
        // Nothing is updated between the two calls because the rows live in the view model; the
        // reset just makes views read them again.
        beginResetModel();
        endResetModel();
    });
}

// The observer captures this object, and the shared view model may outlive it, so the registration
// has to end here.
OfflineAlbumListModel::~OfflineAlbumListModel() { viewModel_->removeObserver(observerID_); }

int OfflineAlbumListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(viewModel_->offlineAlbums().size());
}

QVariant OfflineAlbumListModel::data(const QModelIndex& index, int role) const {
    const auto& albums = viewModel_->offlineAlbums();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= albums.size()) return {};
    const Album& album = albums[static_cast<std::size_t>(index.row())];
    switch (role) {
        case albumIDRole: return toQString(album.id);
        case serverIDRole: return toQString(album.serverID);
        case Qt::DisplayRole:
        case titleRole: return toQString(album.title);
        case artistNameRole: return toQString(album.artistName);
        // An album without a year gives an invalid QVariant rather than 0.
        case yearRole: return album.year ? QVariant::fromValue<qlonglong>(*album.year) : QVariant();
        case artworkFileRole: {
            const auto& files = viewModel_->offlineArtworkFiles();
            const auto file = files.find(album.id);
            if (file == files.end()) return QString();
            return QUrl::fromLocalFile(toQString(file->second.string())).toString();
        }
        default: return {};
    }
}

QHash<int, QByteArray> OfflineAlbumListModel::roleNames() const {
    return {{albumIDRole, "albumID"},       {serverIDRole, "serverID"}, {titleRole, "title"},
            {artistNameRole, "artistName"}, {yearRole, "year"},         {artworkFileRole, "artworkFile"}};
}

}  // namespace nadrel
