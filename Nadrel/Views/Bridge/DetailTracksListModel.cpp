/*
 * Shows the view model's detail tracks as a flat list without keeping a copy. Each rowCount and
 * data call reads the current tracks, and the observer only tells the views when to read them
 * again.
 */
#include "Nadrel/Views/Bridge/DetailTracksListModel.hpp"

#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

DetailTracksListModel::DetailTracksListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(std::move(viewModel)) {
    observerID_ = viewModel_->addObserver([this](LibraryViewModel::Field field) {
        if (field != LibraryViewModel::Field::detailTracks) return;
        // Nothing is swapped between the two calls, because the rows live in the view model; the
        // reset just makes the views drop what they have read.
        beginResetModel();
        endResetModel();
    });
}

// The observer captures `this`, so it must not stay registered once the model is gone.
DetailTracksListModel::~DetailTracksListModel() { viewModel_->removeObserver(observerID_); }

int DetailTracksListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(viewModel_->detailTracks().size());
}

QVariant DetailTracksListModel::data(const QModelIndex& index, int role) const {
    const auto& tracks = viewModel_->detailTracks();
    // Checked against the tracks as they are now: an index for row 9 yields an invalid value once
    // only four tracks remain.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= tracks.size()) return {};
    const Track& track = tracks[static_cast<std::size_t>(index.row())];
    switch (role) {
    case trackIDRole:
        return toQString(track.id);
    case Qt::DisplayRole:
    case titleRole:
        return toQString(track.title);
    case discNumberRole:
        return static_cast<qlonglong>(track.discNumber);
    case trackNumberRole:
        return static_cast<qlonglong>(track.trackNumber);
    case durationRole:
        // An unknown duration is an invalid value rather than 0.
        return track.duration ? QVariant(*track.duration) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> DetailTracksListModel::roleNames() const {
    return {{trackIDRole, "trackID"},
            {titleRole, "title"},
            {discNumberRole, "discNumber"},
            {trackNumberRole, "trackNumber"},
            {durationRole, "duration"}};
}

}  // namespace nadrel
