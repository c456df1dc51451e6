/*
 * Turns the view model's presentation into the maps, lists and list model that the home page
 * reads. An album passes through one converter, which the rows and the shelves share, so its keys
 * are the same in each. Both readers take the time from homeNow_ at every call and keep no cutoff,
 * so what counts as recent can change between two reads of the same presentation.
 */
#include "Nadrel/Presenters/HomePageContent.hpp"
#include "Nadrel/Presenters/LibraryRecency.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

QVariantMap albumEntry(const Album& album) {
    QVariantMap entry{{"albumID", toQString(album.id)},
                      {"serverID", toQString(album.serverID)},
                      {"title", toQString(album.title)},
                      {"artistName", toQString(album.artistName)}};
    // Optional keys are left out rather than set to null or zero, so a reader tests for the key.
    if (album.year) entry.insert("year", QVariant::fromValue<qlonglong>(*album.year));
    if (album.coverArtID) entry.insert("coverArtID", toQString(*album.coverArtID));
    return entry;
}

namespace {

QVariantList homeAlbumEntries(const std::vector<Album>& albums) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(albums.size()));
    for (const auto& album : albums) list.push_back(albumEntry(album));
    return list;
}

QVariantList homeShelfEntries(const std::vector<LibraryHomeAlbumShelf>& shelves) {
    QVariantList list;
    for (const auto& shelf : shelves)
        list.push_back(QVariantMap{{"id", toQString(shelf.id())},
                                   {"title", toQString(shelf.tag.value)},
                                   {"albums", homeAlbumEntries(shelf.albums)}});
    return list;
}

}  // namespace

QVariantMap LibraryViewModelBridge::home() const {
    const auto& presentation = viewModel_->presentation();
    // Without a presentation the map has no keys at all, not even zero counts.
    if (!presentation) return {};
    const auto content =
        HomePageContent::make(*presentation, viewModel_->favoriteAlbumIDs(), recentlyAddedCutoff(homeNow_()));
    return {{"albumCount", QVariant::fromValue<qlonglong>(static_cast<qlonglong>(content.albumCount))},
            {"artistCount", QVariant::fromValue<qlonglong>(static_cast<qlonglong>(content.artistCount))},
            {"recentlyAdded", homeAlbumEntries(content.recentlyAdded)},
            {"recentlyPlayed", homeAlbumEntries(content.recentlyPlayed)},
            {"todayAlbums", homeAlbumEntries(content.todayAlbums)},
            {"favorites", homeAlbumEntries(content.favorites)},
            {"genrePicks", homeShelfEntries(content.genrePicks)},
            {"decadePicks", homeShelfEntries(content.decadePicks)},
            {"culturePicks", homeShelfEntries(content.culturePicks)}};
}

QObject* LibraryViewModelBridge::recentlyAddedAlbums() const {
    if (recentlyAddedModel_ == nullptr)
        recentlyAddedModel_ = new LibraryAlbumListModel(const_cast<LibraryViewModelBridge*>(this));
    const auto& presentation = viewModel_->presentation();
    // Refilled on every read, not just on creation; without a presentation the model is emptied,
    // so no earlier albums linger. The nadrel:: prefix is needed because this method's own name
    // hides the free function inside the class.
    recentlyAddedModel_->setAlbums(presentation
                                       ? nadrel::recentlyAddedAlbums(presentation->albums(),
                                                                     recentlyAddedCutoff(homeNow_()))
                                       : std::vector<Album>{});
    return recentlyAddedModel_;
}

}  // namespace nadrel
