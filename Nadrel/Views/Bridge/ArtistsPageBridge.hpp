#pragma once

#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Views/Bridge/AlbumSubsetListModel.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

class LibraryViewModel;

/// The artists page over the view model: the selected artist with its
/// albums, related artists, favourite state and detail-artwork key, the
/// selection rule and opening an artist. Artists reach QML as maps
/// {artistID, serverID, name, albumCount, coverArtID}. Main thread only.
class ArtistsPageBridge final : public QObject {
    Q_OBJECT
    /// As LibraryViewModelBridge.pageState, but a library without artists is empty here.
    Q_PROPERTY(QString pageState READ pageState NOTIFY pageStateChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    /// The selected artist, empty without one.
    Q_PROPERTY(QVariantMap selectedArtist READ selectedArtist NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedArtistID READ selectedArtistID NOTIFY selectionChanged)
    /// The selected artist's albums as a list model (AlbumSubsetListModel).
    Q_PROPERTY(QObject* albums READ albums CONSTANT)
    Q_PROPERTY(QVariantList relatedArtists READ relatedArtists NOTIFY selectionChanged)
    /// The detail's artwork-task key: artist id, "|", cover id or "-".
    Q_PROPERTY(QString detailTaskKey READ detailTaskKey NOTIFY selectionChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(QString favoriteSymbol READ favoriteSymbol NOTIFY favoriteChanged)
    /// The text key of the favourite button's tooltip.
    Q_PROPERTY(QString favoriteHelpKey READ favoriteHelpKey NOTIFY favoriteChanged)

public:
    explicit ArtistsPageBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~ArtistsPageBridge() override;

    QString pageState() const;
    bool hasSelection() const;
    QVariantMap selectedArtist() const;
    QString selectedArtistID() const;
    QObject* albums() const { return albums_; }
    QVariantList relatedArtists() const { return relatedArtists_; }
    QString detailTaskKey() const;
    bool isFavorite() const;
    QString favoriteSymbol() const;
    QString favoriteHelpKey() const;

    /// The selection rule over the published artists; the page runs it when
    /// it shows and whenever artistIdentifiersChanged.
    Q_INVOKABLE void ensureSelection();
    /// Opens an artist (a map as above): the published value of that
    /// identifier when the library or the search results hold it, else
    /// the map's own fields. A map without an identifier is ignored.
    Q_INVOKABLE void selectArtist(const QVariantMap& artist);
    Q_INVOKABLE void selectArtistWithID(const QString& artistID);
    /// An index row's visibility changed ("foreground" or "prefetch").
    Q_INVOKABLE void promoteArtwork(const QString& artistID, const QString& lane);
    Q_INVOKABLE void toggleFavorite();

    static QVariantMap artistMap(const Artist& artist);

signals:
    void selectionChanged();
    void favoriteChanged();
    void pageStateChanged();
    /// The published list of artist identifiers changed (not on every
    /// presentation: a new snapshot of the same artists keeps quiet).
    void artistIdentifiersChanged();

private:
    class Port;

    /// A LibraryViewModel::Field the view model reported.
    void fieldChanged(int field);
    void refreshDetail();

    std::shared_ptr<LibraryViewModel> viewModel_;
    std::unique_ptr<Port> port_;
    AlbumSubsetListModel* albums_ = nullptr;  // a child
    QVariantList relatedArtists_;
    std::vector<std::string> artistIDs_;
    std::uint64_t observerID_ = 0;
};

}  // namespace nadrel
