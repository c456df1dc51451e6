/*
 * Creates the genres and favourites page objects on first read and keeps them current. Each getter
 * fills its new page from the view model at once, then ties the refill to the bridge's own change
 * signals, so later reads only return the stored pointer.
 */
#include "Nadrel/Views/Bridge/FavoritesPageBridge.hpp"
#include "Nadrel/Views/Bridge/GenresPageBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

QObject* LibraryViewModelBridge::genresPage() const {
    if (!genresPage_) {
        auto* self = const_cast<LibraryViewModelBridge*>(this);
        genresPage_ = new GenresPageBridge(self);
        genresPage_->setSnapshot(viewModel_->presentation());
        // With the page as context object, Qt drops this connection when the page is destroyed.
        connect(self, &LibraryViewModelBridge::presentationChanged, genresPage_,
                [self] { self->genresPage_->setSnapshot(self->viewModel_->presentation()); });
    }
    return genresPage_;
}

QObject* LibraryViewModelBridge::favoritesPage() const {
    if (!favoritesPage_) {
        auto* self = const_cast<LibraryViewModelBridge*>(this);
        favoritesPage_ = new FavoritesPageBridge(self);
        // Reads the page through the member, so favoritesPage_ must be assigned before the first
        // call.
        const auto update = [self] {
            self->favoritesPage_->update(self->viewModel_->presentation(), self->viewModel_->favoriteAlbumIDs(),
                                         self->viewModel_->favoriteArtistIDs());
        };
        update();
        connect(self, &LibraryViewModelBridge::presentationChanged, favoritesPage_, update);
        connect(self, &LibraryViewModelBridge::favoriteAlbumIDsChanged, favoritesPage_, update);
        connect(self, &LibraryViewModelBridge::favoriteArtistIDsChanged, favoritesPage_, update);
    }
    return favoritesPage_;
}

}  // namespace nadrel
