#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace nadrel {

/// The decisions of the album shelves and grids, for QML:
///     readonly property var layout: LibraryCollections.layout(thumbnails.value)
/// Sizes from the cover-size setting, adaptive grid columns, captions,
/// badges and artwork task ids. Main thread only.
class LibraryCollections : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LibraryCollections(QObject* parent = nullptr);

    /// {railSide, gridMinimum, gridMaximum, gridSpacing}
    Q_INVOKABLE QVariantMap layout(const QString& thumbnailSize) const;
    /// {count, width}: the columns of an adaptive grid `width` points wide.
    Q_INVOKABLE QVariantMap columns(const QString& thumbnailSize, qreal width) const;
    /// "1999 · Artist", or the artist alone; `year` may be undefined.
    Q_INVOKABLE QString caption(bool showsYear, const QVariant& year, const QString& artistName) const;
    /// {kind: "none" | "progress" | "offline", determinate, fraction} from a
    /// download-progress entry of the view model (undefined when none) and
    /// the album's offline state text.
    Q_INVOKABLE QVariantMap badge(const QVariant& progress, const QString& offlineState) const;
    /// The artwork task's id: the item id, "|", the cover id or "-".
    Q_INVOKABLE QString artworkTaskId(const QString& itemId, const QVariant& coverArtId) const;
};

}  // namespace nadrel
