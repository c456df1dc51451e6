#pragma once

#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <vector>

namespace nadrel {

/// The albums of the published presentation as a list for the views.
/// The snapshot is immutable, so the model shares it and resets when the
/// view model publishes another one. It can hold a list of its own instead
/// (the recent additions). Main thread only.
class LibraryAlbumListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        idRole = Qt::UserRole + 1,
        titleRole,
        artistNameRole,
        artistIDRole,
        yearRole,
        coverArtIDRole,
        songCountRole,
        genresRole,
        serverIDRole,
    };

    explicit LibraryAlbumListModel(QObject* parent = nullptr);

    void setSnapshot(const std::optional<LibraryPresentationSnapshot>& snapshot);
    /// Shows `albums`; resets only when they differ from the shown ones.
    void setAlbums(std::vector<Album> albums);
    int count() const { return rowCount({}); }

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// One album's value for a role, and the role names, shared by the
    /// album lists that show part of the library.
    static QVariant albumData(const Album& album, int role);
    static QHash<int, QByteArray> albumRoleNames();

signals:
    void countChanged();

private:
    const std::vector<Album>* rows() const;
    void reset(const std::function<void()>& change);

    std::optional<LibraryPresentationSnapshot> snapshot_;
    std::optional<std::vector<Album>> list_;
};

}  // namespace nadrel
