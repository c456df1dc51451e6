#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace nadrel {

/// The lines of every lyrics document of the current track, one document
/// after the other, as a list model: roles "text" (the line as written) and
/// "active" (the line of the playback position, LyricsPresenter's
/// decision). New documents reset the model; a new position only changes
/// the rows whose highlight moved. Main thread only.
class NowPlayingLyricsListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, ActiveRole };

    explicit NowPlayingLyricsListModel(QObject* parent = nullptr);

    /// The documents shown for `trackID`, highlighted for `snapshot`.
    void setDocuments(const std::vector<LyricsDocument>& documents, const PlaybackSession::Snapshot& snapshot,
                      const std::string& trackID);

    int count() const { return static_cast<int>(lines_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Line {
        std::string text;
        bool active = false;
    };
    static std::vector<Line> linesOf(const std::vector<LyricsDocument>& documents,
                                     const PlaybackSession::Snapshot& snapshot, const std::string& trackID);

    std::vector<LyricsDocument> documents_;
    std::string trackID_;
    std::vector<Line> lines_;
};

}  // namespace nadrel
