#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"

namespace nadrel {

LibraryPageStatePresenter::State LibraryPageStatePresenter::state(Availability availability, bool hasActiveServer,
                                                                  bool hasAlbums) noexcept {
    if (availability == Availability::loading) return State::loadingPlaceholder;
    if (availability == Availability::connectionFailed) {
        return hasActiveServer ? State::offline : State::notConnected;
    }
    if (!hasAlbums) return hasActiveServer ? State::emptyLibrary : State::notConnected;
    return State::content;
}

}  // namespace nadrel
