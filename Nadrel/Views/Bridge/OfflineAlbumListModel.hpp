#pragma once

#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QByteArray>

#include <cstdint>
#include <memory>

namespace nadrel {

/// The albums the offline music manager lists, one row each with its saved
/// cover file. Follows the view model's offline album list and cover files
/// and resets on every change of either. Main thread only.
class OfflineAlbumListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        albumIDRole = Qt::UserRole + 1,
        serverIDRole,
        titleRole,
        artistNameRole,
        yearRole,
        artworkFileRole,  // file URL text, "" without a saved cover
    };

    explicit OfflineAlbumListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~OfflineAlbumListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<LibraryViewModel> viewModel_;
    std::uint64_t observerID_ = 0;
};

}  // namespace nadrel
