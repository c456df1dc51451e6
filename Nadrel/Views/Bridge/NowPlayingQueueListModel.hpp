#pragma once

#include "Nadrel/Library/Track.hpp"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// The now-playing view's queue rows: roles "number" (the position from 1),
/// "title", "albumTitle" (empty when the album is unknown) and "isCurrent"
/// (the queue's current entry). Rows are identified by their position. A
/// new track list or new album titles reset the model; a new current entry
/// only changes the two rows concerned. Main thread only.
class NowPlayingQueueListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NumberRole = Qt::UserRole + 1, TitleRole, AlbumTitleRole, IsCurrentRole };

    explicit NowPlayingQueueListModel(QObject* parent = nullptr);

    /// `albumTitles` holds one text per track.
    void setQueue(const std::vector<Track>& tracks, const std::vector<std::string>& albumTitles,
                  std::optional<std::int64_t> currentIndex);

    int count() const { return static_cast<int>(tracks_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void currentRowChanged(std::optional<std::int64_t> index);

    std::vector<Track> tracks_;
    std::vector<std::string> albumTitles_;
    std::optional<std::int64_t> currentIndex_;
};

}  // namespace nadrel
