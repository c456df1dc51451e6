/*
 * Turns a library snapshot and the favourite identifiers into the page's albums and artists.
 * FavoritesBrowsePresenter picks the content; albums go to a list model and artists become the
 * same maps the artists page uses.
 */
#include "Nadrel/Views/Bridge/FavoritesPageBridge.hpp"

#include "Nadrel/Views/Bridge/ArtistsPageBridge.hpp"

#include <utility>

namespace nadrel {

FavoritesPageBridge::FavoritesPageBridge(QObject* parent)
    : QObject(parent), albums_(new AlbumSubsetListModel(this)) {}

void FavoritesPageBridge::update(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                 const std::set<std::string>& albumIDs, const std::set<std::string>& artistIDs) {
    auto content = FavoritesBrowsePresenter::content(snapshot, albumIDs, artistIDs);
    QVariantList artists;
    for (const auto& artist : content.artists) artists.push_back(ArtistsPageBridge::artistMap(artist));
    albums_->setAlbums(std::move(content.albums));
    artists_ = std::move(artists);
    // Emitted last, so its handlers find both lists already replaced.
    emit changed();
}

}  // namespace nadrel
