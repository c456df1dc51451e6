#pragma once

#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"

#include <QAbstractListModel>

#include <optional>

namespace nadrel {

/// The artists of the published presentation as a list for the views.
/// The snapshot is immutable, so the model shares it and resets when the
/// view model publishes another one. Main thread only.
class LibraryArtistListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        idRole = Qt::UserRole + 1,
        nameRole,
        albumCountRole,
        coverArtIDRole,
        serverIDRole,
        /// The row's artwork-task key: id, "|", cover id or "-".
        artworkKeyRole,
    };

    explicit LibraryArtistListModel(QObject* parent = nullptr);

    void setSnapshot(const std::optional<LibraryPresentationSnapshot>& snapshot);
    int count() const { return rowCount({}); }

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::optional<LibraryPresentationSnapshot> snapshot_;
};

}  // namespace nadrel
