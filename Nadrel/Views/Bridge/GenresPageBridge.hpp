#pragma once

#include "Nadrel/Presenters/GenreBrowsePresenter.hpp"
#include "Nadrel/Views/Bridge/AlbumSubsetListModel.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

namespace nadrel {

/// The genres page as Qt Quick sees it: the window's genre selection (it
/// outlives the page, which reports when it shows and goes), the index,
/// the header counts and the selected genre's albums, all decided by
/// GenreBrowsePresenter. The owner hands in every new presentation. The
/// selected genre's albums are looked up again whenever the shown detail
/// changes, as the detail pane is built. Main thread only.
class GenresPageBridge : public QObject {
    Q_OBJECT
    /// Home genres, and the albums of the whole library.
    Q_PROPERTY(int genreCount READ genreCount NOTIFY changed)
    Q_PROPERTY(int albumCount READ albumCount NOTIFY changed)
    /// One map per home genre, in order: "key", "name", "count".
    Q_PROPERTY(QVariantList genres READ genres NOTIFY changed)
    /// The selected genre's key, "" without a selection.
    Q_PROPERTY(QString selectedKey READ selectedKey NOTIFY changed)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
    /// "albums", "pickGenre" or "noGenres".
    Q_PROPERTY(QString pane READ pane NOTIFY changed)
    /// The selected genre's albums (AlbumSubsetListModel).
    Q_PROPERTY(nadrel::AlbumSubsetListModel* albums READ albums CONSTANT)

public:
    explicit GenresPageBridge(QObject* parent = nullptr);
    GenresPageBridge(const Clock& clock, GenreSurfaceSpans& spans, QObject* parent = nullptr);

    /// A new presentation (none before the first local read).
    void setSnapshot(std::optional<LibraryPresentationSnapshot> snapshot);

    int genreCount() const;
    int albumCount() const;
    QVariantList genres() const { return genres_; }
    QString selectedKey() const;
    QString selectedName() const;
    QString pane() const;
    AlbumSubsetListModel* albums() const { return albums_; }

    Q_INVOKABLE void pageAppeared();
    Q_INVOKABLE void pageDisappeared();
    /// Chooses the home genre with that key; an unknown key is ignored.
    Q_INVOKABLE void select(const QString& key);
    Q_INVOKABLE void clearFilter();
    /// The album grid of the selected genre came on screen.
    Q_INVOKABLE void gridAppeared();

signals:
    void changed();

private:
    void rebuild();

    GenreBrowsePresenter presenter_;
    std::optional<LibraryPresentationSnapshot> snapshot_;
    QVariantList genres_;
    AlbumSubsetListModel* albums_;
    bool isShowing_ = false;
    /// Whether the shown albums are those of the current selection and
    /// snapshot; a hidden page looks them up when it shows again.
    bool detailIsCurrent_ = false;
};

}  // namespace nadrel
