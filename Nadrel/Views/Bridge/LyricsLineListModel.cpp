/*
 * Holds the lyrics lines as a flat list, replaced as a whole by setLines and read by views through
 * data, with roleNames giving QML the names it binds to.
 */
#include "Nadrel/Views/Bridge/LyricsLineListModel.hpp"

namespace nadrel {

LyricsLineListModel::LyricsLineListModel(QObject* parent) : QAbstractListModel(parent) {}

void LyricsLineListModel::setLines(std::vector<LyricsDisplayLine> lines) {
    // Equal lines return before the reset, which would make attached views rebuild their rows and
    // can lose their scroll position.
    if (lines == lines_) return;
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

int LyricsLineListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LyricsLineListModel::data(const QModelIndex& index, int role) const {
    // With three lines, rows 0 to 2 are valid; the sign is tested before the cast, which would
    // turn -1 into a huge number.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= lines_.size()) return {};
    const auto& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
        // The fallback is -1 because 0 is a real start time.
        case StartMillisecondsRole: return QVariant::fromValue<qint64>(line.startMilliseconds.value_or(-1));
        case TextRole:
        case Qt::DisplayRole: return QString::fromStdString(line.text);
        default: return {};
    }
}

QHash<int, QByteArray> LyricsLineListModel::roleNames() const {
    return {{StartMillisecondsRole, "startMilliseconds"}, {TextRole, "text"}};
}

}  // namespace nadrel
