/*
 * Presents the artists of the current snapshot as a flat list. setSnapshot() swaps the whole
 * snapshot inside a model reset, and data() reads straight from it, so no artist rows are copied
 * into the model. Without a snapshot the list is empty.
 */
#include "Nadrel/Views/Bridge/LibraryArtistListModel.hpp"

#include "Nadrel/Presenters/ArtworkTaskKey.hpp"

namespace nadrel {

namespace {

QString text(const std::string& value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

LibraryArtistListModel::LibraryArtistListModel(QObject* parent) : QAbstractListModel(parent) {}

void LibraryArtistListModel::setSnapshot(const std::optional<LibraryPresentationSnapshot>& snapshot) {
    // The count is taken before the swap so that countChanged() is emitted only for a real
    // difference: going from no snapshot to one with 5 artists emits it, 5 to 5 does not.
    const int before = count();
    beginResetModel();
    snapshot_ = snapshot;
    endResetModel();
    if (count() != before) emit countChanged();
}

int LibraryArtistListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !snapshot_) return 0;
    return static_cast<int>(snapshot_->artists().size());
}

QVariant LibraryArtistListModel::data(const QModelIndex& index, int role) const {
    // The range check also guards the snapshot access below: without a snapshot rowCount() is 0
    // and every index is turned away here.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount({})) return {};
    const Artist& artist = snapshot_->artists()[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case nameRole: return text(artist.name);
        case idRole: return text(artist.id);
        case albumCountRole: return QVariant::fromValue<qlonglong>(artist.albumCount);
        case coverArtIDRole: return artist.coverArtID ? QVariant(text(*artist.coverArtID)) : QVariant();
        case serverIDRole: return text(artist.serverID);
        // The key combines the artist id and the cover id, so a row whose cover changes gets a
        // different key although its artist stays the same.
        case artworkKeyRole: return text(ArtworkTaskKey::idText(artist.id, artist.coverArtID));
        default: return {};
    }
}

QHash<int, QByteArray> LibraryArtistListModel::roleNames() const {
    // These names are what delegates use to read the roles, so they must stay in step with the QML
    // side.
    return {{idRole, "artistID"}, {nameRole, "name"}, {albumCountRole, "albumCount"}, {coverArtIDRole, "coverArtID"},
            {serverIDRole, "serverID"}, {artworkKeyRole, "artworkKey"}};
}

}  // namespace nadrel
