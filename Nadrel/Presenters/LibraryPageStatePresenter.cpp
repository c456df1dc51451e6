/*
 * Reduces availability, server and album facts to one state, which shownState then takes to decide
 * whether a given page shows that state or its own content.
 */
#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"

namespace nadrel {

LibraryPageStatePresenter::State LibraryPageStatePresenter::state(Availability availability, bool hasActiveServer,
                                                                  bool hasAlbums) noexcept {
    if (availability == Availability::loading) return State::loadingPlaceholder;
    if (availability == Availability::connectionFailed) {
        return hasActiveServer ? State::offline : State::notConnected;
    }
    // Only ready is left here. Albums outrank the server check: with albums present the content
    // shows even without an active server.
    if (!hasAlbums) return hasActiveServer ? State::emptyLibrary : State::notConnected;
    return State::content;
}

LibraryPageStatePresenter::State LibraryPageStatePresenter::shownState(ShellPage page, State state,
                                                                       bool isShowingRecentAdditions) noexcept {
    switch (page) {
        case ShellPage::home:
        case ShellPage::artists:
        case ShellPage::genres: return state;
        case ShellPage::albums:
            // Recent additions replace the offline, empty and not-connected states too; only the
            // loading placeholder still takes precedence.
            if (isShowingRecentAdditions && state != State::loadingPlaceholder) return State::content;
            return state;
        case ShellPage::favorites:
        case ShellPage::searchResults: break;
    }
    return State::content;
}

}  // namespace nadrel
