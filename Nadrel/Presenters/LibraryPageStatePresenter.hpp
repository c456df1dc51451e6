#pragma once

#include "Nadrel/Presenters/ShellPage.hpp"

namespace nadrel {

/// Which shared state a library page shows instead of its content. Pure;
/// main thread.
struct LibraryPageStatePresenter {
    /// The loading placeholder always shows this many skeleton cards.
    static constexpr int kSkeletonCardCount = 12;

    /// The view model's library availability, as the pages read it.
    enum class Availability { loading, connectionFailed, ready };
    enum class State { loadingPlaceholder, notConnected, offline, emptyLibrary, content };

    /// Loading first; a failed connection shows the form without a server
    /// and the offline message with one; an empty library (no snapshot or no
    /// albums) the form without a server and the empty message with one.
    static State state(Availability availability, bool hasActiveServer, bool hasAlbums) noexcept;

    /// What the window's page area shows for `page` in `state`: the library
    /// tabs (home, albums, artists, genres) show the state instead of their
    /// content, except that the albums page keeps its recent additions in
    /// every state but loading; favourites and search results never show it.
    static State shownState(ShellPage page, State state, bool isShowingRecentAdditions) noexcept;
};

}  // namespace nadrel
