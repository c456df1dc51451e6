/*
 * Flattens the lines of several lyrics documents into rows and marks which are active at the
 * playback position. Each update rebuilds a candidate row list through linesOf, then either swaps
 * it in under a model reset or copies over just the changed flags. The stored documents and track
 * ID exist to make that choice, while data() reads the prepared rows alone.
 */
#include "Nadrel/Views/Bridge/NowPlayingLyricsListModel.hpp"

#include "Nadrel/Presenters/LyricsPresenter.hpp"

namespace nadrel {

NowPlayingLyricsListModel::NowPlayingLyricsListModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<NowPlayingLyricsListModel::Line> NowPlayingLyricsListModel::linesOf(
    const std::vector<LyricsDocument>& documents, const PlaybackSession::Snapshot& snapshot,
    const std::string& trackID) {
    std::vector<Line> lines;
    for (const auto& document : documents) {
        // The index restarts for each document, as isActiveLine expects a position within its own
        // document. With documents of 3 and 2 lines, row 3 is index 0 of the second.
        for (std::size_t index = 0; index < document.lines.size(); ++index) {
            lines.push_back({document.lines[index].value,
                             LyricsPresenter::isActiveLine(document, index, snapshot, trackID)});
        }
    }
    return lines;
}

void NowPlayingLyricsListModel::setDocuments(const std::vector<LyricsDocument>& documents,
                                             const PlaybackSession::Snapshot& snapshot, const std::string& trackID) {
    auto lines = linesOf(documents, snapshot, trackID);
    if (documents != documents_ || trackID != trackID_) {
        // Compared before the move below replaces the old rows; the signal waits until the reset
        // has ended, so listeners read the new count.
        const bool countChanges = lines.size() != lines_.size();
        beginResetModel();
        documents_ = documents;
        trackID_ = trackID;
        lines_ = std::move(lines);
        endResetModel();
        if (countChanges) emit countChanged();
        return;
    }
    // Equal documents give equally many lines with the same texts, so both lists can be indexed by
    // one row and only the flags can differ.
    for (std::size_t row = 0; row < lines_.size(); ++row) {
        if (lines_[row].active == lines[row].active) continue;
        lines_[row].active = lines[row].active;
        const auto changed = createIndex(static_cast<int>(row), 0);
        emit dataChanged(changed, changed, {ActiveRole});
    }
}

int NowPlayingLyricsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant NowPlayingLyricsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(lines_.size())) return {};
    const auto& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case TextRole: return QString::fromStdString(line.text);
        case ActiveRole: return line.active;
        default: return {};
    }
}

QHash<int, QByteArray> NowPlayingLyricsListModel::roleNames() const {
    return {{TextRole, "text"}, {ActiveRole, "active"}};
}

}  // namespace nadrel
