/*
 * Presents albums to the views from one of two sources: a shared snapshot or a list owned by the
 * model. Setting one source clears the other, and rows() picks the one in use for both counting
 * and reading. Both setters go through reset(), which wraps the swap in a model reset and reports
 * a changed count. The static role functions need no model, so other album lists can give the same
 * roles.
 */
#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"

#include <QStringList>

namespace nadrel {

namespace {

QString text(const std::string& value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

LibraryAlbumListModel::LibraryAlbumListModel(QObject* parent) : QAbstractListModel(parent) {}

// The change must run between the begin and end calls, because views drop their old indexes there.
// countChanged() follows the reset, so listeners see the new rows; replacing 12 albums by 12
// others resets the model without that signal.
void LibraryAlbumListModel::reset(const std::function<void()>& change) {
    const int before = count();
    beginResetModel();
    change();
    endResetModel();
    if (count() != before) emit countChanged();
}

// Clearing list_ matters because rows() prefers it; a list left behind would hide the snapshot.
void LibraryAlbumListModel::setSnapshot(const std::optional<LibraryPresentationSnapshot>& snapshot) {
    reset([&] {
        snapshot_ = snapshot;
        list_.reset();
    });
}

void LibraryAlbumListModel::setAlbums(std::vector<Album> albums) {
    // The comparison covers only a list set here earlier. If a snapshot is showing, the model
    // resets even when its albums are equal.
    if (list_ && *list_ == albums) return;
    reset([&] {
        snapshot_.reset();
        list_ = std::move(albums);
    });
}

// The pointer leads into the model's own members and is valid only until the next reset. An empty
// list_ that has been set still wins over the snapshot and shows no rows.
const std::vector<Album>* LibraryAlbumListModel::rows() const {
    if (list_) return &*list_;
    return snapshot_ ? &snapshot_->albums() : nullptr;
}

int LibraryAlbumListModel::rowCount(const QModelIndex& parent) const {
    const auto* albums = rows();
    // A valid parent means a child of a row, and a flat list has none.
    if (parent.isValid() || albums == nullptr) return 0;
    return static_cast<int>(albums->size());
}

QVariant LibraryAlbumListModel::data(const QModelIndex& index, int role) const {
    // This check also covers the missing source: rows() is null only when rowCount() is 0, so the
    // dereference below is not reached then.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount({})) return {};
    return albumData((*rows())[static_cast<std::size_t>(index.row())], role);
}

QVariant LibraryAlbumListModel::albumData(const Album& album, int role) {
    switch (role) {
        case Qt::DisplayRole:
        case titleRole: return text(album.title);
        case idRole: return text(album.id);
        case serverIDRole: return text(album.serverID);
        case artistNameRole: return text(album.artistName);
        // A missing optional value gives an invalid QVariant, which QML sees as undefined, so a
        // delegate can tell a missing artist id, year or cover from an empty one.
        case artistIDRole: return album.artistID ? QVariant(text(*album.artistID)) : QVariant();
        case yearRole: return album.year ? QVariant::fromValue<qlonglong>(*album.year) : QVariant();
        case coverArtIDRole: return album.coverArtID ? QVariant(text(*album.coverArtID)) : QVariant();
        case songCountRole: return QVariant::fromValue<qlonglong>(album.songCount);
        case genresRole: {
            QStringList genres;
            for (const auto& genre : album.genres) genres.push_back(text(genre));
            return genres;
        }
        default: return {};
    }
}

QHash<int, QByteArray> LibraryAlbumListModel::roleNames() const { return albumRoleNames(); }

QHash<int, QByteArray> LibraryAlbumListModel::albumRoleNames() {
    return {{idRole, "albumID"},       {titleRole, "title"},           {artistNameRole, "artistName"},
            {artistIDRole, "artistID"}, {yearRole, "year"},             {coverArtIDRole, "coverArtID"},
            {songCountRole, "songCount"}, {genresRole, "genres"},
            {serverIDRole, "serverID"}};
}

}  // namespace nadrel
