/*
 * Presents the playback queue as rows and keeps the current entry's mark separate from the row
 * contents. A changed track or title list replaces everything under a reset, whereas a moved
 * current entry refreshes at most two rows. Whether a row is current is not stored but worked out
 * in data() from the stored index.
 */
#include "Nadrel/Views/Bridge/NowPlayingQueueListModel.hpp"

#include "Nadrel/Presenters/NowPlayingPresenter.hpp"

namespace nadrel {

NowPlayingQueueListModel::NowPlayingQueueListModel(QObject* parent) : QAbstractListModel(parent) {}

void NowPlayingQueueListModel::setQueue(const std::vector<Track>& tracks, const std::vector<std::string>& albumTitles,
                                        std::optional<std::int64_t> currentIndex) {
    if (tracks != tracks_ || albumTitles != albumTitles_) {
        const bool countChanges = tracks.size() != tracks_.size();
        beginResetModel();
        tracks_ = tracks;
        albumTitles_ = albumTitles;
        // Keeps one title for each track, because data() checks the row against the tracks alone
        // before indexing the titles. With 3 tracks and 2 titles, the third row gets an empty
        // title.
        albumTitles_.resize(tracks_.size());
        currentIndex_ = currentIndex;
        endResetModel();
        if (countChanges) emit countChanged();
        return;
    }
    if (currentIndex == currentIndex_) return;
    const auto previous = currentIndex_;
    // Stored before the signals, since a view may call data() while handling them. Moving from 2
    // to 3 refreshes rows 2 and 3.
    currentIndex_ = currentIndex;
    currentRowChanged(previous);
    currentRowChanged(currentIndex_);
}

void NowPlayingQueueListModel::currentRowChanged(std::optional<std::int64_t> index) {
    // No current entry, or an index outside the queue, has no row to refresh.
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(tracks_.size())) return;
    const auto row = createIndex(static_cast<int>(*index), 0);
    emit dataChanged(row, row, {IsCurrentRole});
}

int NowPlayingQueueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

QVariant NowPlayingQueueListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(tracks_.size())) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto& track = tracks_[row];
    switch (role) {
        case NumberRole: return QString::fromStdString(NowPlayingPresenter::queueRowNumberText(row));
        case TitleRole: return QString::fromStdString(track.title);
        case AlbumTitleRole: return QString::fromStdString(albumTitles_[row]);
        case IsCurrentRole: return NowPlayingPresenter::isCurrentQueueRow(row, currentIndex_);
        default: return {};
    }
}

QHash<int, QByteArray> NowPlayingQueueListModel::roleNames() const {
    return {{NumberRole, "number"}, {TitleRole, "title"}, {AlbumTitleRole, "albumTitle"}, {IsCurrentRole, "isCurrent"}};
}

}  // namespace nadrel
