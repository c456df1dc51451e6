#pragma once

#include "Nadrel/Library/Album.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>

#include <vector>

namespace nadrel {

/// A fixed list of albums for an album grid (the selected artist's albums),
/// with the roles the grid's cells read. Main thread only.
class ArtistAlbumListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { albumIDRole = Qt::UserRole + 1, serverIDRole, titleRole, artistNameRole, yearRole, coverArtIDRole };

    explicit ArtistAlbumListModel(QObject* parent = nullptr);

    /// Replaces the rows; an equal list changes nothing.
    void setAlbums(std::vector<Album> albums);
    const std::vector<Album>& albums() const { return albums_; }
    int count() const { return static_cast<int>(albums_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<Album> albums_;
};

}  // namespace nadrel
