#pragma once

#include "Nadrel/Presenters/FavoritesBrowsePresenter.hpp"
#include "Nadrel/Views/Bridge/AlbumSubsetListModel.hpp"

#include <QObject>
#include <QVariantList>

#include <optional>
#include <set>
#include <string>

namespace nadrel {

/// The favourites page as Qt Quick sees it: the favourite albums and artists
/// that the presentation holds (FavoritesBrowsePresenter). The owner hands
/// in the presentation and the favourite identifiers whenever either
/// changes, so a favourite toggled anywhere shows at once. Main thread only.
class FavoritesPageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(int albumCount READ albumCount NOTIFY changed)
    Q_PROPERTY(int artistCount READ artistCount NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    /// The favourite albums (AlbumSubsetListModel), in library order.
    Q_PROPERTY(nadrel::AlbumSubsetListModel* albums READ albums CONSTANT)
    /// One map per favourite artist, in library order: "artistID",
    /// "serverID", "name", "albumCount", "coverArtID" (absent without one).
    Q_PROPERTY(QVariantList artists READ artists NOTIFY changed)

public:
    explicit FavoritesPageBridge(QObject* parent = nullptr);

    void update(const std::optional<LibraryPresentationSnapshot>& snapshot, const std::set<std::string>& albumIDs,
                const std::set<std::string>& artistIDs);

    int albumCount() const { return albums_->count(); }
    int artistCount() const { return static_cast<int>(artists_.size()); }
    bool isEmpty() const { return albumCount() == 0 && artistCount() == 0; }
    AlbumSubsetListModel* albums() const { return albums_; }
    QVariantList artists() const { return artists_; }

signals:
    void changed();

private:
    AlbumSubsetListModel* albums_;
    QVariantList artists_;
};

}  // namespace nadrel
