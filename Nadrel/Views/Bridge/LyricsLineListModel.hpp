#pragma once

#include "Nadrel/ViewModel/LyricsDisplayLines.hpp"

#include <QAbstractListModel>

#include <vector>

namespace nadrel {

/// The lines of the lyrics panel as a list model: role "startMilliseconds"
/// (the line's start in milliseconds, -1 for unsynced text) and role
/// "text". The lines are chosen in the core (lyricsDisplayLines); the model
/// only hands them to QML. Main thread only.
class LyricsLineListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { StartMillisecondsRole = Qt::UserRole + 1, TextRole };

    explicit LyricsLineListModel(QObject* parent = nullptr);

    /// Replaces every line (one model reset; nothing when they are equal).
    void setLines(std::vector<LyricsDisplayLine> lines);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<LyricsDisplayLine> lines_;
};

}  // namespace nadrel
