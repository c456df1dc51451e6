#pragma once

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

class AlbumUISpans;

/// The album grids' evaluation traces for QML, over the program's one
/// AlbumUISpans (written only while verbose diagnostics are on):
///     AlbumGridSpans.gridBody(albums.count)
/// Main thread only.
class AlbumGridSpans : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AlbumGridSpans(QObject* parent = nullptr);

    /// The traces go to `spans` instead of the shared ones (tests); none
    /// restores the shared ones.
    static void useSpans(AlbumUISpans* spans);

    Q_INVOKABLE void gridBody(int albums) const;
    Q_INVOKABLE void cellBody() const;
    Q_INVOKABLE void firstCell() const;
    Q_INVOKABLE void gridAppeared() const;
};

}  // namespace nadrel
