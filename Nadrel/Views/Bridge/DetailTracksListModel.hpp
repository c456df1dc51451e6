#pragma once

#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <memory>

namespace nadrel {

/// The tracks of the album in the side panel (the view model's
/// `detailTracks`) as a list for Qt Quick. It follows the view model on
/// its own: every published change resets the rows. Main thread only.
class DetailTracksListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { trackIDRole = Qt::UserRole + 1, titleRole, discNumberRole, trackNumberRole, durationRole };

    explicit DetailTracksListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~DetailTracksListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<LibraryViewModel> viewModel_;
    std::uint64_t observerID_ = 0;
};

}  // namespace nadrel
