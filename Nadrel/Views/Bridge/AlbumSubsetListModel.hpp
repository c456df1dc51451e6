#pragma once

#include "Nadrel/Library/Album.hpp"

#include <QAbstractListModel>

#include <vector>

namespace nadrel {

/// A chosen part of the library's albums as a list for the views, with the
/// roles of the whole library's list (LibraryAlbumListModel). Its owner
/// hands it each new list; a changed list resets the rows, an equal one
/// changes nothing. Main thread only.
class AlbumSubsetListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit AlbumSubsetListModel(QObject* parent = nullptr);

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
